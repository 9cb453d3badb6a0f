# fresh_venv.sh: sourced by the scripts that test an installed wheel.
#
# fresh_venv TAG PATH: a new virtual environment at PATH, made with the
# interpreter behind $VENV; an existing one there is replaced, anything else
# refused. TAG names the script in its messages.
fresh_venv() {
    local tag=$1 path=$2 base_python
    base_python=$("$VENV/bin/python" -c 'import sys; print(sys._base_executable)')
    if [ -e "$path" ] && [ ! -f "$path/pyvenv.cfg" ]; then
        echo "$tag: $path exists and is not a virtual environment" >&2
        exit 1
    fi
    rm -rf "$path"
    "$base_python" -m venv "$path"
}
