#pragma once
#include <QString>
#include <string>

// The program's texts are UTF-8 byte strings; Qt's are UTF-16.
inline QString ToQt(const std::string& iText)
{
    return QString::fromUtf8(iText.data(), qsizetype(iText.size()));
}
