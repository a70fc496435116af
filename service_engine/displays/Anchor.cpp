// Keeps the library non-empty until its first type lands.
namespace vantle { int displays_library_anchor = 0; }
