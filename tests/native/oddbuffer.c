/* oddbuffer: a buffer exporter that reports exactly the layout it is given.
 *
 * OddBuffer(memory, format, itemsize, shape, strides=None, suboffsets=None,
 *           readonly=False, offset=0, *, ndim=None, len=None, strict=False)
 *
 * exports the memory of `memory` (any writable buffer, kept alive) starting
 * `offset` bytes in, with the given format string (str, bytes, or None for a
 * null format), item size, shape, strides and suboffsets, whatever the
 * consumer asks for. strides=None and shape=None leave those fields null, as
 * some exporters do. `ndim` defaults to the length of `shape` (1 without a
 * shape) and may be anything, negative or above the interpreter's limit of
 * 64: the shape, stride and suboffset arrays then hold the given entries
 * followed by zeros. `len` defaults to itemsize times the extents (the rest
 * of the memory without a shape). A read-only buffer with strict=True refuses
 * a writable request with BufferError; otherwise every request gets the same
 * record. The tests use it to reach format strings and layouts that common
 * exporters never produce; the exporter never reads the memory itself.
 *
 * ndarray_view(array, exporter) gives array.view(OddArray): an ndarray
 * subclass whose instances are ordinary arrays to NumPy but export their
 * buffer through `exporter` (OddArray instances made by NumPy from it, such
 * as slices and results, export their own buffer).
 *
 * buffer_method(cls) makes the buffer of the instances of `cls`, a class made
 * by a class statement, the one that its __buffer__ method returns, called
 * with the consumer's flags. Python 3.12 does so for every class that
 * defines __buffer__; the tests call it for their exporters on 3.11.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string.h>

#define MAX_ENTRIES 256   /* entries of a shape, stride or suboffset list */

typedef struct {
    PyObject_HEAD
    Py_buffer memory;
    PyObject *format;   /* str, bytes or None */
    Py_ssize_t itemsize;
    Py_ssize_t offset;
    Py_ssize_t len;
    int has_len;
    int ndim;
    int readonly, strict;
    int has_shape, has_strides, has_suboffsets;
    Py_ssize_t *shape, *strides, *suboffsets;   /* max(ndim, entries, 1) each */
} OddBuffer;

static int read_sizes(PyObject *seq, Py_ssize_t *out, Py_ssize_t *count)
{
    PyObject *fast = PySequence_Fast(seq, "expected a sequence of ints");
    if (!fast)
        return -1;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(fast);
    if (n > MAX_ENTRIES) {
        Py_DECREF(fast);
        PyErr_Format(PyExc_ValueError, "at most %d entries", MAX_ENTRIES);
        return -1;
    }
    for (Py_ssize_t i = 0; i < n; i++) {
        out[i] = PyLong_AsSsize_t(PySequence_Fast_GET_ITEM(fast, i));
        if (out[i] == -1 && PyErr_Occurred()) {
            Py_DECREF(fast);
            return -1;
        }
    }
    *count = n;
    Py_DECREF(fast);
    return 0;
}

static PyObject *odd_new(PyTypeObject *type, PyObject *args, PyObject *kwds)
{
    static char *kwlist[] = {"memory", "format", "itemsize", "shape", "strides",
                             "suboffsets", "readonly", "offset", "ndim", "len",
                             "strict", NULL};
    PyObject *memory, *format, *shape, *strides = Py_None, *suboffsets = Py_None;
    PyObject *ndim_obj = Py_None, *len_obj = Py_None;
    Py_ssize_t itemsize, offset = 0;
    int readonly = 0, strict = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OOnO|OOpn$OOp", kwlist, &memory, &format,
                                     &itemsize, &shape, &strides, &suboffsets, &readonly,
                                     &offset, &ndim_obj, &len_obj, &strict))
        return NULL;
    if (format != Py_None && !PyUnicode_Check(format) && !PyBytes_Check(format)) {
        PyErr_SetString(PyExc_TypeError, "format must be str, bytes or None");
        return NULL;
    }
    OddBuffer *self = (OddBuffer *)type->tp_alloc(type, 0);
    if (!self)
        return NULL;
    self->shape = PyMem_Calloc(3 * (MAX_ENTRIES + 1), sizeof(Py_ssize_t));
    if (!self->shape) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    self->strides = self->shape + MAX_ENTRIES + 1;
    self->suboffsets = self->strides + MAX_ENTRIES + 1;
    if (PyObject_GetBuffer(memory, &self->memory, PyBUF_WRITABLE) < 0) {
        Py_DECREF(self);
        return NULL;
    }
    self->format = Py_NewRef(format);
    self->itemsize = itemsize;
    self->offset = offset;
    self->readonly = readonly;
    self->strict = strict;
    Py_ssize_t n = 0;
    self->ndim = 1;
    if (shape != Py_None) {
        if (read_sizes(shape, self->shape, &n) < 0) {
            Py_DECREF(self);
            return NULL;
        }
        self->ndim = (int)n;
        self->has_shape = 1;
    }
    if (strides != Py_None) {
        if (read_sizes(strides, self->strides, &n) < 0) {
            Py_DECREF(self);
            return NULL;
        }
        self->has_strides = 1;
    }
    if (suboffsets != Py_None) {
        if (read_sizes(suboffsets, self->suboffsets, &n) < 0) {
            Py_DECREF(self);
            return NULL;
        }
        self->has_suboffsets = 1;
    }
    if (ndim_obj != Py_None) {
        long ndim = PyLong_AsLong(ndim_obj);
        if (ndim == -1 && PyErr_Occurred()) {
            Py_DECREF(self);
            return NULL;
        }
        if (ndim > MAX_ENTRIES || ndim < -MAX_ENTRIES) {
            Py_DECREF(self);
            PyErr_Format(PyExc_ValueError, "ndim must lie within +-%d", MAX_ENTRIES);
            return NULL;
        }
        self->ndim = (int)ndim;
    }
    if (len_obj != Py_None) {
        self->len = PyLong_AsSsize_t(len_obj);
        if (self->len == -1 && PyErr_Occurred()) {
            Py_DECREF(self);
            return NULL;
        }
        self->has_len = 1;
    }
    return (PyObject *)self;
}

static void odd_dealloc(OddBuffer *self)
{
    if (self->memory.obj)
        PyBuffer_Release(&self->memory);
    Py_XDECREF(self->format);
    PyMem_Free(self->shape);
    Py_TYPE(self)->tp_free((PyObject *)self);
}

static int odd_getbuffer(OddBuffer *self, Py_buffer *view, int flags)
{
    if (self->strict && self->readonly && (flags & PyBUF_WRITABLE) == PyBUF_WRITABLE) {
        PyErr_SetString(PyExc_BufferError, "OddBuffer: read-only");
        view->obj = NULL;
        return -1;
    }
    const char *format = NULL;
    if (PyUnicode_Check(self->format)) {
        format = PyUnicode_AsUTF8(self->format);
        if (!format) {
            view->obj = NULL;
            return -1;
        }
    } else if (PyBytes_Check(self->format)) {
        format = PyBytes_AS_STRING(self->format);   /* ends at its first NUL */
    }
    view->obj = Py_NewRef((PyObject *)self);
    view->buf = (char *)self->memory.buf + self->offset;
    /* itemsize times the extents, wrapping as unsigned arithmetic does. */
    size_t len = (size_t)self->itemsize;
    for (int d = 0; d < self->ndim && self->has_shape; d++)
        len *= (size_t)self->shape[d];
    view->len = self->has_len     ? self->len
                : self->has_shape ? (Py_ssize_t)len
                                  : self->memory.len - self->offset;
    view->itemsize = self->itemsize;
    view->readonly = self->readonly;
    view->ndim = self->ndim;
    view->format = (char *)format;
    view->shape = self->has_shape ? self->shape : NULL;
    view->strides = self->has_strides ? self->strides : NULL;
    view->suboffsets = self->has_suboffsets ? self->suboffsets : NULL;
    view->internal = NULL;
    return 0;
}

static PyBufferProcs odd_as_buffer = {(getbufferproc)odd_getbuffer, NULL};

static PyTypeObject OddBufferType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "oddbuffer.OddBuffer",
    .tp_basicsize = sizeof(OddBuffer),
    .tp_dealloc = (destructor)odd_dealloc,
    .tp_as_buffer = &odd_as_buffer,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_new = odd_new,
};

/* OddArray: numpy.ndarray with one more field, the exporter of its buffer.
 * Created on first use, since the size of ndarray is only known at run time. */

static PyTypeObject *ndarray_type = NULL;
static PyTypeObject *odd_array_type = NULL;

static PyObject **exporter_of(PyObject *self)
{
    return (PyObject **)((char *)self + ndarray_type->tp_basicsize);
}

static int odd_array_getbuffer(PyObject *self, Py_buffer *view, int flags)
{
    PyObject *exporter = *exporter_of(self);
    if (exporter)
        return odd_getbuffer((OddBuffer *)exporter, view, flags);
    return ndarray_type->tp_as_buffer->bf_getbuffer(self, view, flags);
}

static void odd_array_dealloc(PyObject *self)
{
    PyTypeObject *type = Py_TYPE(self);
    Py_CLEAR(*exporter_of(self));
    ndarray_type->tp_dealloc(self);
    Py_DECREF(type);
}

static PyType_Slot odd_array_slots[] = {
    {Py_bf_getbuffer, (void *)odd_array_getbuffer},
    {Py_tp_dealloc, (void *)odd_array_dealloc},
    {0, NULL},
};

static PyType_Spec odd_array_spec = {
    .name = "oddbuffer.OddArray",
    .basicsize = 0,   /* set at creation */
    .flags = Py_TPFLAGS_DEFAULT,
    .slots = odd_array_slots,
};

static PyObject *ndarray_view(PyObject *module, PyObject *args)
{
    (void)module;
    PyObject *array, *exporter;
    if (!PyArg_ParseTuple(args, "OO!", &array, &OddBufferType, &exporter))
        return NULL;
    if (!odd_array_type) {
        PyObject *numpy = PyImport_ImportModule("numpy");
        if (!numpy)
            return NULL;
        PyObject *base = PyObject_GetAttrString(numpy, "ndarray");
        Py_DECREF(numpy);
        if (!base)
            return NULL;
        odd_array_spec.basicsize =
            (int)(((PyTypeObject *)base)->tp_basicsize + (Py_ssize_t)sizeof(PyObject *));
        PyObject *type = PyType_FromSpecWithBases(&odd_array_spec, base);
        if (!type) {
            Py_DECREF(base);
            return NULL;
        }
        ndarray_type = (PyTypeObject *)base;   /* both kept for the process */
        odd_array_type = (PyTypeObject *)type;
    }
    if (Py_TYPE(array) != ndarray_type) {
        PyErr_SetString(PyExc_TypeError, "ndarray_view takes an exact numpy.ndarray");
        return NULL;
    }
    PyObject *view = PyObject_CallMethod(array, "view", "O", (PyObject *)odd_array_type);
    if (!view)
        return NULL;
    if (Py_TYPE(view) != odd_array_type) {
        Py_DECREF(view);
        PyErr_SetString(PyExc_TypeError, "ndarray.view gave another type");
        return NULL;
    }
    Py_XSETREF(*exporter_of(view), Py_NewRef(exporter));
    return view;
}

/* The buffer of whatever self.__buffer__(flags) returns, which the view then
 * holds (as its obj) and releases. */
static int buffer_method_getbuffer(PyObject *self, Py_buffer *view, int flags)
{
    PyObject *exporter = PyObject_CallMethod(self, "__buffer__", "i", flags);
    if (!exporter)
        return -1;
    int status = PyObject_GetBuffer(exporter, view, flags);
    Py_DECREF(exporter);
    return status;
}

static PyObject *buffer_method(PyObject *module, PyObject *cls)
{
    (void)module;
    if (!PyType_Check(cls) || !PyType_HasFeature((PyTypeObject *)cls, Py_TPFLAGS_HEAPTYPE)) {
        PyErr_SetString(PyExc_TypeError, "buffer_method takes a class made by a class statement");
        return NULL;
    }
    /* A class statement's type points tp_as_buffer at its own as_buffer. */
    ((PyHeapTypeObject *)cls)->as_buffer.bf_getbuffer = buffer_method_getbuffer;
    PyType_Modified((PyTypeObject *)cls);
    Py_RETURN_NONE;
}

static PyMethodDef odd_methods[] = {
    {"ndarray_view", ndarray_view, METH_VARARGS,
     "ndarray_view(array, exporter): array as an ndarray subclass exporting through "
     "exporter"},
    {"buffer_method", buffer_method, METH_O,
     "buffer_method(cls): instances of cls export the buffer its __buffer__ returns"},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef odd_module = {PyModuleDef_HEAD_INIT, "oddbuffer", NULL, -1,
                                        odd_methods};

PyMODINIT_FUNC PyInit_oddbuffer(void)
{
    if (PyType_Ready(&OddBufferType) < 0)
        return NULL;
    PyObject *m = PyModule_Create(&odd_module);
    if (m && PyModule_AddObjectRef(m, "OddBuffer", (PyObject *)&OddBufferType) < 0) {
        Py_DECREF(m);
        return NULL;
    }
    return m;
}
