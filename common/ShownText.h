#pragma once
#include <optional>
#include <string>

// Texts from files (song and archive names) shown to a person: their control
// characters must be seen, never acted on by a terminal or a text widget.

// C escapes for lines that programs read: "\t", "\n", "\r", "\\" and "\xHH"
// for the other control bytes (C0, DEL, and the two bytes of a UTF-8 C1
// control such as U+009B, which terminals take as CSI). Other bytes stay.
std::string CEscaped(const std::string& iText);
// The text CEscaped gave iText for; nullopt for a backslash that begins no
// such escape.
std::optional<std::string> CUnescaped(const std::string& iText);

// For windows: each C0 control and DEL as its control picture (U+2400 to
// U+241F, U+2421), each UTF-8 C1 control as U+FFFD; everything else, the
// backslash included, as it is.
std::string ControlPictures(const std::string& iText);
