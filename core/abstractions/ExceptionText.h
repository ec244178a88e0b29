#pragma once

#include <exception>
#include <string>

namespace tavix {

// The demangled type name of an exception.
std::string ExceptionTypeName(const std::exception& e);

// "Type: message", followed by each nested failure (std::nested_exception) on
// its own line as " ---> Type: message".
std::string ExceptionFullText(const std::exception& e);

// The same for the exception currently being handled (inside a catch block).
std::string CurrentExceptionFullText();
// The message of the exception currently being handled.
std::string CurrentExceptionMessage();

}  // namespace tavix
