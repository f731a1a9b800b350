"""pelorand: thermal-engineering calculations with C++ kernels."""

__version__ = "0.1.0"
