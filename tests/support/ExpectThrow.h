#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

// Checks of what a statement throws. The type must match exactly, not as a
// base class: the system tells a WavException from a plain Exception.
//
//   EXPECT_THROW_MSG(wav.Save(path, 2, 3.2), WavException, "mmioWrite failed.") << name;
//   EXPECT_EQ(ThrownMessage<OvkException>([&] { ovk.Open(path); }), "");

// What a statement threw.
struct Thrown {
    enum Kind { kNothing, kExpected, kOther };
    Kind mKind = kNothing;
    std::string mType;    // readable type name, for failure messages
    std::string mMessage; // what()
};

inline std::string ReadableTypeName(const std::type_info& iType)
{
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(iType.name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? name.get() : iType.name();
}

// Runs iStatement; kExpected when it throws exactly a T.
template <class T> Thrown CatchThrown(const std::function<void()>& iStatement)
{
    try {
        iStatement();
    } catch (const std::exception& e) {
        return {typeid(e) == typeid(T) ? Thrown::kExpected : Thrown::kOther,
                ReadableTypeName(typeid(e)), e.what()};
    } catch (...) {
        return {Thrown::kOther, "something that is no std::exception", ""};
    }
    return {};
}

template <class T>
::testing::AssertionResult ThrowsWithMessage(const std::function<void()>& iStatement,
                                             const std::string& iMessage,
                                             const char* iStatementText, const char* iTypeName)
{
    const Thrown thrown = CatchThrown<T>(iStatement);
    if (thrown.mKind == Thrown::kExpected && thrown.mMessage == iMessage)
        return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << iStatementText << "\n  Expected: throws " << iTypeName << " \"" << iMessage
            << "\"\n    Actual: ";
    if (thrown.mKind == Thrown::kNothing)
        failure << "throws nothing";
    else
        failure << "throws " << thrown.mType << " \"" << thrown.mMessage << "\"";
    return failure;
}

// The statement throws exactly `type` with what() equal to `text`. Streams
// further text into the failure, as gtest's own checks do.
#define EXPECT_THROW_MSG(statement, type, text)                                                    \
    switch (0)                                                                                     \
    case 0:                                                                                        \
    default:                                                                                       \
        if (const ::testing::AssertionResult brelvoThrowResult =                                   \
                ThrowsWithMessage<type>([&] { statement; }, text, #statement, #type))              \
            ;                                                                                      \
        else                                                                                       \
            ADD_FAILURE() << brelvoThrowResult.message()

// The message of the T that iStatement throws, "" when it throws nothing. For
// tables in which some cases succeed. Any other exception fails the test.
template <class T> std::string ThrownMessage(const std::function<void()>& iStatement)
{
    const Thrown thrown = CatchThrown<T>(iStatement);
    if (thrown.mKind == Thrown::kOther)
        ADD_FAILURE() << "Expected: throws " << ReadableTypeName(typeid(T)) << " or nothing\n"
                      << "  Actual: throws " << thrown.mType << " \"" << thrown.mMessage << "\"";
    return thrown.mMessage;
}
