// The one source of kv_std_headers (KorvelBuild.cmake), the target that
// precompiles the standard headers for every library of its tree. CMake
// makes a target's precompiled headers only beside a source of its own.
