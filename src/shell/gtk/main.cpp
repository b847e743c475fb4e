// hollowmere-desktop: the process entry does nothing but run the application.
#include "shell/gtk/application.h"

int main(int argc, char** argv) {
    return shell::gtk::run_application(argc, argv);
}
