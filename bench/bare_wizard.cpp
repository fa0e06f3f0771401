/* The baseline of the graphical start-up benchmark: a bare Qt wizard of one
   page, started the way the installer starts its own. Writes one line to the
   file named by its argument once the page is shown. */
#include <stdio.h>

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWizard>
#include <QWizardPage>

int main(int argc, char **argv)
{
    static int qt_argc = 1;
    static char name[] = "engine";
    static char *qt_argv[] = {name, nullptr};
    QApplication application(qt_argc, qt_argv);
    QWizard wizard;
    auto *page = new QWizardPage;
    page->setTitle(QStringLiteral("Welcome"));
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(QStringLiteral("Welcome to the bare wizard")));
    wizard.addPage(page);
    wizard.show();
    if (argc > 1) {
        FILE *out = fopen(argv[1], "a");
        if (out) {
            fputs("the first page is shown\n", out);
            fclose(out);
        }
    }
    return application.exec();
}
