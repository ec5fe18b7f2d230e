#pragma once

// Errors with which the HMI frame decoder reports a malformed frame. The
// command processor catches them, logs the frame and drops it.

#include <exception>
#include <string>

namespace KV::nax {

class InvalidMessageStructure : public std::exception
{
public:
    const char* what() const noexcept override;
};

// A type of frame outside the decoder's table.
class TOFNotSupported : public std::exception
{
public:
    const char* what() const noexcept override;
};

class UnsupportedVersionException : public std::exception
{
public:
    explicit UnsupportedVersionException(int version);
    const char* what() const noexcept override;

    int version;

private:
    std::string m_text;
};

class NoEnoughData : public std::exception
{
public:
    const char* what() const noexcept override;
};

class MessageTypeNotSupported : public std::exception
{
public:
    const char* what() const noexcept override;
};

} // namespace KV::nax
