# Debian's hardening flags (what dpkg-buildflags gives with hardening=+all), so the program and its package are
# built as Debian builds its own: stack canaries and a read-only relocation table bound at start everywhere, and
# checked buffer functions in the program's own sources (BRIDGE_FORTIFY, applied to src/ by CMakeLists.txt; the
# tests and benchmarks ignore some read and write results on purpose, which the checked declarations refuse).
# Sanitizer builds leave the checked functions out, as they would hide accesses from the sanitizer; an
# unoptimised build has none to check.
add_compile_options(-fstack-protector-strong)
add_link_options(LINKER:-z,relro LINKER:-z,now)
set(BRIDGE_FORTIFY "")
if(NOT BRIDGE_SANITIZE AND NOT BRIDGE_FUZZERS)
    set(BRIDGE_FORTIFY "$<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>")
endif()
