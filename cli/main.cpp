// zelm-list: prints the listing of track files, as the ZELM window shows it.
#include "cli/list_command.h"
#include "cli/messages.h"

int main(int argc, char** argv)
{
    // Before anything opens a file: a closed standard descriptor would be the next one handed
    // out, and whatever took it (PROJ's database, say) would pass for standard input or output.
    const zelm::cli::StandardStreams streams = zelm::cli::GuardStandardStreams();
    zelm::cli::InitMessages();
    return zelm::cli::RunListCommand(argc, argv, streams);
}
