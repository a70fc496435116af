// Keeps the library non-empty until its first type lands.
namespace vantle { int framesources_library_anchor = 0; }
