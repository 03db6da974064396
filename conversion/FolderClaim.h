// A document's cache folder held by one window at a time: an advisory lock on the folder itself,
// so a second window or process showing a document of the same base name pages elsewhere.
#pragma once

#include <QString>

#include <memory>

namespace kelvaro {

class FolderClaim {
public:
    ~FolderClaim();
    FolderClaim(const FolderClaim&) = delete;
    FolderClaim& operator=(const FolderClaim&) = delete;

    // The folder of docPath under cacheRoot ("report/" for ".../report.ps"), or, while another
    // holder has it, the first free of "report~2/", "report~3/", ...; made when missing. Null when
    // no folder could be made or held; then `why` says so. Letting go removes the folder when it
    // is empty (the holder clears it first).
    static std::unique_ptr<FolderClaim> Claim(const QString& cacheRoot, const QString& docPath, QString* why = nullptr);

    // The folder of a document's own name, opened as fd and locked through it by the launcher.
    static std::unique_ptr<FolderClaim> Adopt(const QString& folder, int fd)
    {
        return std::unique_ptr<FolderClaim>(new FolderClaim(folder, fd, true));
    }

    // Ends with "/".
    const QString& folder() const { return folder_; }
    // Whether the folder is the document's own name, not a sibling taken for a second holder.
    bool primary() const { return primary_; }

private:
    FolderClaim(QString folder, int fd, bool primary) : folder_(std::move(folder)), fd_(fd), primary_(primary) {}
    QString folder_;
    int fd_;
    bool primary_;
};

// Clears and removes every folder under cacheRoot that no claim holds: the pages of a program
// that was killed, or that died, before it could clear them. Only files Kelvaro writes are
// removed, so a folder holding anything else stays. Also removes a gzip'd document unpacked
// beside the folders by a program that is no longer running. Returns how many folders went.
int ClearUnheldFolders(const QString& cacheRoot);

} // namespace kelvaro
