#pragma once
// Strings cross between the interface (QString) and the kernel (std::string) only through these
// two helpers: UTF-8 both ways, so that paths and ids with non-ASCII characters survive.

#include <QString>
#include <string>

inline std::string toKernel(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

inline QString fromKernel(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
