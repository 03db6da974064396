#include "conversion/DocumentCache.h"
#include "shell/Main.h"
#include "ui_Main.h"

namespace kelvaro {

void TForm1::SpeedButton1Click()
{
    ui->SpeedButton1->setEnabled(false);
    ui->SpeedButton2->setEnabled(false);
    LoadPbmPage(S.PrevPagePath);
    S.CurrentPage -= 1;
    Timer1Timer();
}

void TForm1::SpeedButton2Click()
{
    ui->SpeedButton1->setEnabled(false);
    ui->SpeedButton2->setEnabled(false);
    LoadPbmPage(S.NextPagePath);
    S.CurrentPage += 1;
    Timer1Timer();
}

void TForm1::ComboBox1Change()
{
    ui->SpeedButton1->setEnabled(false);
    ui->SpeedButton2->setEnabled(false);
    S.CurrentPage = ui->ComboBox1->currentIndex() + 1;
    LoadPbmPage(PageFileName(S.DocCacheDir, S.CurrentPage));
    Timer1Timer();
}

} // namespace kelvaro
