// zelm-list: prints the listing of track files, as the ZELM window shows it.
#include "cli/list_command.h"
#include "cli/messages.h"

int main(int argc, char** argv)
{
    zelm::cli::InitMessages();
    return zelm::cli::RunListCommand(argc, argv);
}
