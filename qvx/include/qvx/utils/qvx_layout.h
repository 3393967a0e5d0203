// The layout tag of the platform core's C++ classes. Everything of
// vantor::qvx lives in an inline namespace named by it, so that every
// symbol of a class, and of each function that takes one, carries it: a
// program built against headers of another layout (or against headers from
// before the tag) names symbols this library does not have, and the
// dynamic loader refuses it at its start or at its first call, its line
// naming the class ("symbol lookup error: ... undefined symbol:
// _ZN6vantor3qvx8layout_27QVXTask..."), rather than letting the library
// write members where the program keeps others. The tag moves whenever the
// layout of a class of qvx/utils/host_layouts.def moves (its test says so).
#pragma once

#define KX_QVX_LAYOUT_NUMBER 2

#define KX_QVX_LAYOUT_JOIN_(a, b) a##b
#define KX_QVX_LAYOUT_JOIN(a, b) KX_QVX_LAYOUT_JOIN_(a, b)
#define KX_QVX_LAYOUT_NAME KX_QVX_LAYOUT_JOIN(layout_, KX_QVX_LAYOUT_NUMBER)

// Open and close the tag inside namespace vantor::qvx.
#define KX_QVX_LAYOUT_BEGIN inline namespace KX_QVX_LAYOUT_NAME {
#define KX_QVX_LAYOUT_END }
