// The shared runtime library of the test and fuzz programs has no source of
// its own: it is the runtime's static libraries linked whole.
