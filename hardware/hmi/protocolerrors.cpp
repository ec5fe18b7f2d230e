/*
 * Supplies the fixed messages of the HMI protocol exceptions. Only UnsupportedVersionException
 * builds its text, from the rejected version number, when it is constructed.
 */
#include "hardware/hmi/protocolerrors.h"

namespace KV::nax {

const char* InvalidMessageStructure::what() const noexcept
{
    return "message is not properly formatted";
}

const char* TOFNotSupported::what() const noexcept
{
    return "message is not properly formatted";
}

UnsupportedVersionException::UnsupportedVersionException(int version)
    : version(version), m_text("unsupported CommandProcessor version: " + std::to_string(version))
{}

const char* UnsupportedVersionException::what() const noexcept
{
    // The text is owned by m_text, so the pointer stays valid as long as the exception object
    // lives.
    return m_text.c_str();
}

const char* NoEnoughData::what() const noexcept
{
    return "message has not enough data";
}

const char* MessageTypeNotSupported::what() const noexcept
{
    return "message type not supported";
}

} // namespace KV::nax
