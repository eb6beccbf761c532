// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Exception.h"

#include <utility>

// Keeps the UTF-8 bytes beside the message, so what() returns a lasting pointer.
Exception::Exception(QString message) : Message(std::move(message)), utf8_(Message.toUtf8()) {}

const char* Exception::what() const noexcept { return utf8_.constData(); }
