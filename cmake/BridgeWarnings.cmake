add_library(bridge_warnings INTERFACE)
target_compile_options(bridge_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wimplicit-fallthrough
    -Wconversion -Wformat=2 -Wcast-qual
    # GCC 12 reports false overlaps inside std::string at -O2 (its bug 105329).
    $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
