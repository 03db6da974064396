/*
 * Builds the info panel's text from a page's size, halved and rounded down: width 1531 reads
 * X=765.
 */
#include "display/PageLoader.h"

namespace kelvaro {

QString InfoPanelText(int pageWidth, int pageHeight, int pageCount)
{
    return QStringLiteral(" PS Info\n \nPixels\nX=%1\nY=%2\n\n%3 Pages")
        .arg(pageWidth / 2)
        .arg(pageHeight / 2)
        .arg(pageCount);
}

} // namespace kelvaro
