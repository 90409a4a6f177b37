// Starting `zelm`: its command line, and the program itself run with and without a display.
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

#include <string>
#include <vector>

#include "ui/command_line.h"

using namespace zelm;
using namespace zelm::ui;

using zelm::ui::CommandLine;
using Action = CommandLine::Action;

Q_DECLARE_METATYPE(Action)

namespace {

std::vector<std::string_view> Views(const QByteArrayList& args)
{
    std::vector<std::string_view> views;
    for (const QByteArray& arg : args)
        views.emplace_back(arg.constData(), static_cast<std::size_t>(arg.size()));
    return views;
}

QByteArrayList Bytes(const std::vector<std::string>& strings)
{
    QByteArrayList list;
    for (const std::string& s : strings)
        list << QByteArray::fromStdString(s);
    return list;
}

}  // namespace

class ZelmStartTest : public QObject {
    Q_OBJECT

private slots:
    void commandLine_data();
    void commandLine();
    void qtArguments_data();
    void qtArguments();
    void program_data();
    void program();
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
    QTest::newRow("Shift-JIS name, bytes kept") << QByteArrayList{"\x83\x65\x83\x58\x83\x67.trc"} << Action::Run
                                                << QByteArrayList{"\x83\x65\x83\x58\x83\x67.trc"} << QByteArray();
    QTest::newRow("help") << QByteArrayList{"--help"} << Action::Help << QByteArrayList{} << QByteArray();
    QTest::newRow("version") << QByteArrayList{"--version"} << Action::Version << QByteArrayList{} << QByteArray();
    QTest::newRow("help wins over version") << QByteArrayList{"--version", "--help"} << Action::Help
                                            << QByteArrayList{} << QByteArray();
    QTest::newRow("help wins over a bad option") << QByteArrayList{"-x", "a.trc", "--help"} << Action::Help
                                                 << QByteArrayList{} << QByteArray();
    QTest::newRow("unknown option") << QByteArrayList{"a.trc", "--list", "-v"} << Action::UsageError
                                    << QByteArrayList{} << QByteArray("unknown option '--list'");
    QTest::newRow("after --, names only") << QByteArrayList{"--", "--help", "-x.trc", "--"} << Action::Run
                                          << QByteArrayList{"--help", "-x.trc", "--"} << QByteArray();
    QTest::newRow("a lone dash is a name") << QByteArrayList{"-"} << Action::Run << QByteArrayList{"-"}
                                           << QByteArray();
    QTest::newRow("empty argument is a name") << QByteArrayList{""} << Action::Run << QByteArrayList{""}
                                              << QByteArray();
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
    QCOMPARE(QByteArray::fromStdString(line.error), error);
}

void ZelmStartTest::qtArguments_data()
{
    QTest::addColumn<QByteArrayList>("args");
    QTest::addColumn<int>("count");

    QTest::newRow("no --") << QByteArrayList{"zelm", "-style", "fusion", "a.trc"} << 4;
    QTest::newRow("Qt's options after -- stay names")
        << QByteArrayList{"zelm", "-platform", "offscreen", "--", "-style", "b.trc"} << 3;
    QTest::newRow("the first -- counts") << QByteArrayList{"zelm", "--", "--"} << 1;
}

void ZelmStartTest::qtArguments()
{
    QFETCH(QByteArrayList, args);
    QFETCH(int, count);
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
    const QString usage = QString::fromUtf8(zelm::ui::UsageText().data(), qsizetype(zelm::ui::UsageText().size()));
    QTest::newRow("help without a display") << QStringList{"--help"} << "none" << false << 0 << usage << "";
    QTest::newRow("version without a display") << QStringList{"--version"} << "none" << false << 0
                                                << "zelm (ZELM) 0.1\n" << "";
    QTest::newRow("help after Qt's options") << QStringList{"-platform", "offscreen", "--help"} << "none" << false
                                             << 0 << usage << "";
    QTest::newRow("no display") << QStringList{} << "none" << false << 1 << "" << noDisplay;
    QTest::newRow("no display, files given") << QStringList{"a.trc"} << "none" << false << 1 << "" << noDisplay;
    QTest::newRow("display names no server") << QStringList{"a.trc"} << "dead" << false << 1 << ""
                                             << "zelm: cannot open the window: could not connect to display :97\n";
    QTest::newRow("unknown option") << QStringList{"--bogus", "a.trc"} << "offscreen" << false << 2 << ""
                                    << "zelm: unknown option '--bogus'\n" + usage;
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

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    if (display == QLatin1String("dead"))
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":97"));
    else if (display == QLatin1String("offscreen"))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess zelm;
    zelm.setProcessEnvironment(env);
    if (fullDisk)
        zelm.setStandardOutputFile(QStringLiteral("/dev/full"));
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

QTEST_GUILESS_MAIN(ZelmStartTest)

#include "zelm_start_test.moc"
