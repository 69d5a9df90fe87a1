// The separator put between a folder and a name when a path is built by joining texts.
// It is the separator of the platform the library runs on: '/' here, a backslash on
// the Windows builds. Code that splits a path received from the host accepts both.
#pragma once

constexpr char kPathSeparator[] = "/";
constexpr char kPathSeparatorChar = '/';
