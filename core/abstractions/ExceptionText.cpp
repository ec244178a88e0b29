/*
 * Turns exceptions into readable text: demangled type names, the library's nested-exception
 * wrapper stripped, and nested failures appended one level per line by recursion.
 */
#include "abstractions/ExceptionText.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#include <typeinfo>

namespace tavix {

namespace {

std::string Demangle(const char* mangled) {
    int status = 0;
    // The demangler returns a malloc'd buffer, freed here with std::free; on any failure the
    // mangled name is returned unchanged.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return (status == 0 && name) ? std::string(name.get()) : std::string(mangled);
}

void Append(std::string& text, const std::exception& e) {
    text += ExceptionTypeName(e) + ": " + e.what();
    try {
        // Throws the nested exception only when e carries one, so the recursion stops at the
        // innermost failure; a non-std inner ends the chain with "unknown exception".
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        text += "\n ---> ";
        Append(text, inner);
    } catch (...) {
        text += "\n ---> unknown exception";
    }
}

}  // namespace

std::string ExceptionTypeName(const std::exception& e) {
    // std::throw_with_nested wraps the thrown type in a library template;
    // the name of the type that was thrown is what tells the failure.
    constexpr std::string_view kWrapper = "std::_Nested_exception<";
    std::string name = Demangle(typeid(e).name());
    if (name.starts_with(kWrapper) && name.ends_with('>')) {
        // Example: "std::_Nested_exception<std::runtime_error>" is 42 characters; the prefix is
        // 23, so substr(23, 18) leaves "std::runtime_error".
        name = name.substr(kWrapper.size(), name.size() - kWrapper.size() - 1);
    }
    return name;
}

std::string ExceptionFullText(const std::exception& e) {
    std::string text;
    Append(text, e);
    return text;
}

std::string CurrentExceptionFullText() {
    try {
        // Rethrows the exception being handled; outside a catch block this calls std::terminate.
        throw;
    } catch (const std::exception& e) {
        return ExceptionFullText(e);
    } catch (...) {
        return "unknown exception";
    }
}

std::string CurrentExceptionMessage() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace tavix
