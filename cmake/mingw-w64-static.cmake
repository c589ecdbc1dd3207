# Read after project() in every cross build (CMAKE_PROJECT_INCLUDE in
# cmake/mingw-w64-x86_64.cmake): find_library, and so pkg-config's -l names,
# take static archives only. The platform's default also takes import
# libraries (.dll.a) first, which would tie an .exe to a DLL such as
# libwinpthread-1.dll despite -static.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
