// Keeps the library non-empty until its first type lands.
namespace vantle { int snorvel_library_anchor = 0; }
