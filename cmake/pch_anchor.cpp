// Anchor source for the shared precompiled headers; it compiles to nothing.
