/* The front end's pages, actions and windows live until the process ends by
   design, and Qt's offscreen platform and font database keep allocations of
   their own: a sanitizer build of the GUI tests does not call those leaks. */
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:ZEAction::create\n"
           "leak:ZEDialog::ZEDialog\n"
           "leak:ZEDialog::load\n"
           "leak:ZEScenario::\n"
           "leak:ZEEngine::\n"
           "leak:libqoffscreen\n"
           "leak:QOffscreen\n"
           "leak:libfontconfig\n"
           "leak:QFontDatabase\n";
}
