// The shared library is made of the layer libraries alone.
