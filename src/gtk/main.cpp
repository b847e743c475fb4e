// hollowmere-desktop: the process entry does nothing but run the application.
#include "gtk/application.h"
#include "support/process.h"

int main(int argc, char** argv) {
    support::ignore_broken_pipes();
    return gtk::run_application(argc, argv);
}
