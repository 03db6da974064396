// Path parts with "/" as the only separator, and the plain file test; no other normalisation.
#pragma once

#include <QString>

namespace kelvaro {

// The text after the last "/", the whole text when there is none.
QString ExtractFileName(const QString& path);
// The text up to and including the last "/", empty when there is none.
QString ExtractFilePath(const QString& path);
// From the last "." to the end when that "." stands after the last "/"; else empty.
QString FileExtension(const QString& path);

// A name as the messages quote it: “name”.
QString Quoted(const QString& name);

// True for an existing regular file (or a link to one), never for a folder.
bool FileExists(const QString& path);

} // namespace kelvaro
