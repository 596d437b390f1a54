#pragma once
// Thrown errors. The class carries the information: code is always 0, and
// message is empty unless the class says what it holds.
#include <string>

class Exception {
public:
    Exception() = default;
    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;

    int code = 0;
    std::u16string message;
};

class ResourceNotFoundException : public Exception {};
class CanNotOpenFileException : public Exception {};
class CanNotOpenMutexExpection : public Exception {};
class NotTovanFileHeaderException : public Exception {};
