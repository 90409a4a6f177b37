// Starting `zelm`: its command line, and the program itself run with and without a display.
#include <QProcess>
#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include <string>
#include <vector>

#include "cli/list_options.h"
#include "ui/command_line.h"

using namespace zelm;
using namespace zelm::ui;

using zelm::ui::CommandLine;
using Action = CommandLine::Action;

// Registers CommandLine::Action with Qt's metatype system, so the data tables can hold it in a
// column and QFETCH can read it back.
Q_DECLARE_METATYPE(Action)

namespace {

// Views over each argument's bytes, sized by arg.size(), so an empty argument stays an empty view.
// The views point into args, which must stay alive while CommandLine::Parse reads them.
std::vector<std::string_view> Views(const QByteArrayList& args)
{
    std::vector<std::string_view> views;
    for (const QByteArray& arg : args)
        views.emplace_back(arg.constData(), static_cast<std::size_t>(arg.size()));
    return views;
}

// Turns the parsed file names back into a QByteArrayList, so QCOMPARE can print both sides byte
// for byte when they differ.
QByteArrayList Bytes(const std::vector<std::string>& strings)
{
    QByteArrayList list;
    for (const std::string& s : strings)
        list << QByteArray::fromStdString(s);
    return list;
}

}  // namespace

// Each data-driven slot pairs with its _data table. program and unknownMapIsSaidAndTheWindowStarts
// run the built zelm binary; the others call the parsers in process.
class ZelmStartTest : public QObject {
    Q_OBJECT

private slots:
    void commandLine_data();
    void commandLine();
    void qtArguments_data();
    void qtArguments();
    void program_data();
    void program();
    void sharedOptionsAsZelmList_data();
    void sharedOptionsAsZelmList();
    void unknownMapIsSaidAndTheWindowStarts();
};

void ZelmStartTest::commandLine_data()
{
    QTest::addColumn<QByteArrayList>("args");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QByteArrayList>("files");
    QTest::addColumn<QByteArray>("error");

    QTest::newRow("nothing") << QByteArrayList{} << Action::Run << QByteArrayList{} << QByteArray();
    QTest::newRow("files in order") << QByteArrayList{"b.trc", "a.trc", "b.trc"} << Action::Run
                                    << QByteArrayList{"b.trc", "a.trc", "b.trc"} << QByteArray();
    // Bytes that are not valid UTF-8 must come back unchanged, neither replaced nor re-encoded.
    QTest::newRow("Shift-JIS name, bytes kept") << QByteArrayList{"\x83\x65\x83\x58\x83\x67.trc"} << Action::Run
                                                << QByteArrayList{"\x83\x65\x83\x58\x83\x67.trc"} << QByteArray();
    QTest::newRow("help") << QByteArrayList{"--help"} << Action::Help << QByteArrayList{} << QByteArray();
    QTest::newRow("version") << QByteArrayList{"--version"} << Action::Version << QByteArrayList{} << QByteArray();
    QTest::newRow("help wins over version") << QByteArrayList{"--version", "--help"} << Action::Help
                                            << QByteArrayList{} << QByteArray();
    // --help is taken even after an unknown option and a file name, and then no files are kept.
    QTest::newRow("help wins over a bad option") << QByteArrayList{"-x", "a.trc", "--help"} << Action::Help
                                                 << QByteArrayList{} << QByteArray();
    // Only the first unknown option is named ('--list', not '-v'). A usage error keeps no files,
    // even though a.trc came earlier.
    QTest::newRow("unknown option") << QByteArrayList{"a.trc", "--list", "-v"} << Action::UsageError
                                    << QByteArrayList{} << QByteArray("unknown option '--list'");
    // Only the first "--" ends the options, so the later "--help" and "--" are file names.
    QTest::newRow("after --, names only") << QByteArrayList{"--", "--help", "-x.trc", "--"} << Action::Run
                                          << QByteArrayList{"--help", "-x.trc", "--"} << QByteArray();
    QTest::newRow("a lone dash is a name") << QByteArrayList{"-"} << Action::Run << QByteArrayList{"-"}
                                           << QByteArray();
    QTest::newRow("empty argument is a name") << QByteArrayList{""} << Action::Run << QByteArrayList{""}
                                              << QByteArray();
    // --map, --datum and --near are checked by zelm-list's own code (sharedOptionsAsZelmList).
    QTest::newRow("--near past the Earth's far side")
        << QByteArrayList{"--near=38,140,1e9", "a.trc"} << Action::UsageError << QByteArrayList{}
        << QByteArray("malformed place '38,140,1e9' (LATITUDE,LONGITUDE[,METRES] in decimal degrees, such as "
                      "38.2601,140.8824,50)");
    QTest::newRow("--near twice") << QByteArrayList{"--near=38,140", "--near=39,141"} << Action::UsageError
                                  << QByteArrayList{}
                                  << QByteArray("--near is given twice; a search takes one of each filter");
    QTest::newRow("an empty map id") << QByteArrayList{"--map="} << Action::UsageError << QByteArrayList{}
                                     << QByteArray("malformed map id '' (zelm-list --list-maps lists them)");
    QTest::newRow("an unknown datum") << QByteArrayList{"--datum=osgb36"} << Action::UsageError << QByteArrayList{}
                                      << QByteArray("unknown datum 'osgb36' (wgs84 or tokyo)");
    // Without "=", the following argument is the value, so "none" is not taken as a file.
    QTest::newRow("a value as the next argument") << QByteArrayList{"--map", "none", "a.trc"} << Action::Run
                                                  << QByteArrayList{"a.trc"} << QByteArray();
    QTest::newRow("a value missing at the end") << QByteArrayList{"a.trc", "--near"} << Action::UsageError
                                                << QByteArrayList{} << QByteArray("option '--near' needs a value");
}

void ZelmStartTest::commandLine()
{
    QFETCH(QByteArrayList, args);
    QFETCH(Action, action);
    QFETCH(QByteArrayList, files);
    QFETCH(QByteArray, error);
    const CommandLine line = CommandLine::Parse(Views(args));
    QCOMPARE(line.action, action);
    QCOMPARE(Bytes(line.files), files);
    // An empty expected error means the parse must succeed with an empty message.
    QCOMPARE(QByteArray::fromStdString(line.error), error);
}

void ZelmStartTest::qtArguments_data()
{
    QTest::addColumn<QByteArrayList>("args");
    QTest::addColumn<int>("count");

    // With no "--", every argument (4 here, the program name included) is left for Qt's own option
    // parsing.
    QTest::newRow("no --") << QByteArrayList{"zelm", "-style", "fusion", "a.trc"} << 4;
    // The "--" sits at index 3, so Qt is shown only "zelm", "-platform" and "offscreen". The
    // "-style" after it stays a file name.
    QTest::newRow("Qt's options after -- stay names")
        << QByteArrayList{"zelm", "-platform", "offscreen", "--", "-style", "b.trc"} << 3;
    QTest::newRow("the first -- counts") << QByteArrayList{"zelm", "--", "--"} << 1;
}

void ZelmStartTest::qtArguments()
{
    QFETCH(QByteArrayList, args);
    QFETCH(int, count);
    // argv points into the buffers of args, which stay alive for the whole call.
    std::vector<const char*> argv;
    for (const QByteArray& a : args)
        argv.push_back(a.constData());
    QCOMPARE(zelm::ui::QtArgumentCount(static_cast<int>(argv.size()), argv.data()), count);
}

void ZelmStartTest::program_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("display");  // "none", "dead" (names no server) or "offscreen"
    QTest::addColumn<bool>("fullDisk");     // stdout is /dev/full
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");  // what stdout starts with; empty: nothing at all
    QTest::addColumn<QString>("err");  // stderr, whole

    const QString noDisplay =
        QStringLiteral("zelm: no display to open the window on: neither DISPLAY nor WAYLAND_DISPLAY is set\n");
    // The expected help text comes from the same UsageText() the program prints, read as UTF-8.
    const QString usage = QString::fromUtf8(zelm::ui::UsageText().data(), qsizetype(zelm::ui::UsageText().size()));
    QTest::newRow("help without a display") << QStringList{"--help"} << "none" << false << 0 << usage << "";
    QTest::newRow("version without a display") << QStringList{"--version"} << "none" << false << 0
                                                << "zelm (ZELM) 0.1\n" << "";
    // Qt's options before --help do not make the program need a display: it prints the help and
    // exits 0.
    QTest::newRow("help after Qt's options") << QStringList{"-platform", "offscreen", "--help"} << "none" << false
                                             << 0 << usage << "";
    QTest::newRow("no display") << QStringList{} << "none" << false << 1 << "" << noDisplay;
    QTest::newRow("no display, files given") << QStringList{"a.trc"} << "none" << false << 1 << "" << noDisplay;
    // Depends on nothing listening as display :97, a name the expected message then quotes.
    QTest::newRow("display names no server") << QStringList{"a.trc"} << "dead" << false << 1 << ""
                                             << "zelm: cannot open the window: could not connect to display :97\n";
    // A usage error exits 2 and prints the message, followed by the whole usage text, on standard
    // error, with nothing on standard output.
    QTest::newRow("unknown option") << QStringList{"--bogus", "a.trc"} << "offscreen" << false << 2 << ""
                                    << "zelm: unknown option '--bogus'\n" + usage;
    // Writing help into /dev/full fails, and the failure is reported with exit 1. The reason is
    // the system's text for the write error, under the C.UTF-8 locale that program() sets.
    QTest::newRow("help into a full disk") << QStringList{"--help"} << "none" << true << 1 << ""
                                           << "zelm: cannot write: No space left on device\n";
}

void ZelmStartTest::program()
{
    QFETCH(QStringList, args);
    QFETCH(QString, display);
    QFETCH(bool, fullDisk);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);

    // The host's display settings are removed so each row starts with no display at all; only the
    // row's own choice is added back.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    // A fixed locale keeps the system's error texts, such as the one for a full disk, in the
    // wording the table expects.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    if (display == QLatin1String("dead"))
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":97"));
    else if (display == QLatin1String("offscreen"))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess zelm;
    zelm.setProcessEnvironment(env);
    if (fullDisk)
        zelm.setStandardOutputFile(QStringLiteral("/dev/full"));
    // The zelm binary is expected next to this test's own executable.
    zelm.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zelm"), args);
    QVERIFY(zelm.waitForFinished(30000));
    QCOMPARE(zelm.exitStatus(), QProcess::NormalExit);  // never an abort
    const QString stdErr = QString::fromUtf8(zelm.readAllStandardError());
    const QString stdOut = QString::fromUtf8(zelm.readAllStandardOutput());
    QCOMPARE(zelm.exitCode(), status);
    if (display == QLatin1String("offscreen"))
        QVERIFY2(stdErr.endsWith(err), qPrintable(stdErr));  // after Qt's own notes, if any
    else
        QCOMPARE(stdErr, err);
    if (out.isEmpty())
        QCOMPARE(stdOut, QString());
    else
        QVERIFY2(stdOut.startsWith(out), qPrintable(stdOut));
}

void ZelmStartTest::sharedOptionsAsZelmList_data()
{
    QTest::addColumn<QByteArrayList>("args");
    // Each argument is its own row, named by the argument itself, and every row is fed alike to
    // both parsers.
    for (const char* arg : {"--near=38.2601,140.8824", "--near=38,140,20000000", "--near=38,140,20000001",
                            "--near=38,140,1e9", "--near=-90,-180,0", "--near=90.5,0", "--near=38,140,inf",
                            "--near=38,140,nan", "--near=38;140", "--near=", "--near= 38,140", "--near=0x1p3,140",
                            "--map=osm", "--map=", "--map=../x", "--map=.hidden", "--datum=tokyo", "--datum=wgs84",
                            "--datum=TOKYO", "--datum="})
        QTest::newRow(arg) << QByteArrayList{arg};
    // These two rows check that both parsers treat a repeated filter, and a --map after --near,
    // the same way.
    QTest::newRow("--near twice") << QByteArrayList{"--near=38,140", "--near=38,140"};
    QTest::newRow("--near then --map") << QByteArrayList{"--near=38,140", "--map=x/y"};
}

// The window and zelm-list take and refuse the same values, and say the same about them.
void ZelmStartTest::sharedOptionsAsZelmList()
{
    QFETCH(QByteArrayList, args);
    // The window's parser sees the arguments alone, while zelm-list below gets them among its own.
    const CommandLine line = CommandLine::Parse(Views(args));
    // zelm-list with a search and a picture over a map, so that all three apply.
    QByteArrayList listArgs{"zelm-list", "--format=svg"};
    listArgs << args << "a.trc";
    // ParseListOptions takes char* argv, so the pointers come from data() of listArgs, which stays
    // alive through the parse.
    std::vector<char*> argv;
    for (QByteArray& a : listArgs)
        argv.push_back(a.data());
    const cli::ListOptions options = cli::ParseListOptions(int(argv.size()), argv.data());
    // Both parsers must give the very same error text. The window reports a usage error exactly
    // when zelm-list reports an error.
    QCOMPARE(QByteArray::fromStdString(line.error), QByteArray::fromStdString(options.error));
    QCOMPARE(line.action == Action::UsageError, !options.error.empty());
    if (options.error.empty()) {
        // With no error, both must agree on the map and on whether --near was given. Then element
        // 0 of the window's place is compared with the latitude, and element 2 with the metres.
        QVERIFY(line.map == options.map);
        QCOMPARE(line.near.has_value(), options.near.has_value());
        if (line.near) {
            QCOMPARE((*line.near)[0], options.near->place.latitude);
            QCOMPARE((*line.near)[2], options.near->metres);
        }
    }
}

// `zelm --map=bogus` starts, and says that there is no such map: on standard error and in the
// window.
void ZelmStartTest::unknownMapIsSaidAndTheWindowStarts()
{
    // The XDG config, data and cache variables point into a fresh temporary directory, so the run
    // reads and writes none of the user's own files.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const char* dir : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        env.insert(QString::fromLatin1(dir), home.filePath(QString::fromLatin1(dir)));
    QProcess zelm;
    zelm.setProcessEnvironment(env);
    zelm.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zelm"), {QStringLiteral("--map=bogus")});
    QVERIFY(zelm.waitForStarted());
    const QByteArray said = "\nzelm: no map 'bogus' (zelm-list --list-maps lists them); the map shown is the one chosen before\n";
    QByteArray err = "\n";  // Qt's own notes may come before the line
    QDeadlineTimer deadline(30000);
    // Polls every 100 ms until the line appears, the program exits, or 30 seconds pass, gathering
    // standard error as it comes.
    while (!err.contains(said) && zelm.state() == QProcess::Running && !deadline.hasExpired()) {
        zelm.waitForReadyRead(100);
        err += zelm.readAllStandardError();
    }
    // On failure the program is killed and reaped before QVERIFY2 returns from the test, so no
    // process is left behind.
    if (!err.contains(said)) {
        zelm.kill();
        zelm.waitForFinished(10000);
    }
    QVERIFY2(err.contains(said), err.constData());
    // Still running: the window opened, with the message shown in it.
    QTest::qWait(500);
    QCOMPARE(zelm.state(), QProcess::Running);
    // Killed once checked, and waited for, so the test leaves no running zelm behind.
    zelm.kill();
    zelm.waitForFinished(10000);
}

// The test itself needs no GUI application; only the zelm processes it starts open windows.
QTEST_GUILESS_MAIN(ZelmStartTest)

#include "zelm_start_test.moc"
