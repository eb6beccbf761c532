// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The exception classes every failure of the program travels as. Each carries
// one message text; the default exception display shows it with a "." added.
#include <QByteArray>
#include <QString>
#include <exception>

class Exception : public std::exception {
public:
    explicit Exception(QString message);
    const char* what() const noexcept override;

    QString Message;

private:
    QByteArray utf8_;
};

// A text that is not a number where a number is needed.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// An operation that the object's state does not allow.
class EInvalidOperation : public Exception {
public:
    using Exception::Exception;
};

// The system could not provide a resource (a timer, a handle).
class EOutOfResources : public Exception {
public:
    using Exception::Exception;
};

// A file or directory that cannot be found or used.
class EInOutError : public Exception {
public:
    using Exception::Exception;
};
