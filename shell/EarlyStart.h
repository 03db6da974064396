// The interpreter for the document that start-up will leave on show starts before the window is
// built, so the window's own set-up and the first page are made at the same time.
#pragma once

#include "conversion/ConversionRun.h"
#include "conversion/FolderClaim.h"
#include "shell/Places.h"
#include "shell/QuickStart.h"
#include "shell/Settings.h"
#include "shell/StartDefaults.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace kelvaro {

struct EarlyStart {
    std::optional<StoredSettings> stored; // the settings as read for it, so they are read once
    std::optional<Place> place;           // where the document was left, when that is kept
    QString cacheRoot;
    QString docPath;
    std::unique_ptr<FolderClaim> claim;
    std::unique_ptr<ConversionRun> run;
};

// The document start-up would leave converting: the last name of the batch that opens as one.
QString DocumentLeftOnShow(const QStringList& names);

// Reads the settings and the cache root as start-up does, and starts the run for that document
// in its claimed, cleared folder. May run before the application object exists. The launcher's
// run (quick, when given) is taken over where it is that very run, else ended first.
EarlyStart StartEarly(const QStringList& names, const QString& exeDir, QuickStart* quick = nullptr);

// Stops the early run, clears its folder and lets the claim go: nothing of it is left behind.
void DropEarlyStart(EarlyStart& early);

} // namespace kelvaro
