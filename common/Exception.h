#pragma once
#include <exception>
#include <string>

// Base of every failure the system reports; Message is what the user sees.
class Exception : public std::exception {
public:
    explicit Exception(std::string iMessage) : Message(std::move(iMessage)) {}
    const char* what() const noexcept override { return Message.c_str(); }

    std::string Message;
};
