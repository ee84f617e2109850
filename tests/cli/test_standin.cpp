// Runs the built stand-in tool as a child process against temporary state directories and projects.
#include "support/test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using quillnest::test::writeFile;

namespace {

struct Result {
    int code = -1;
    QString err;
};

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestStandin : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir; // fresh for every test function and data row
    QString base;
    QString home;

    QProcessEnvironment environment(const QStringList& extra = {}) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QUILLNEST_STANDIN_DELAY_MS", "QUILLNEST_STANDIN_LOG"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("QUILLNEST_HOME"), home);
        env.insert(QStringLiteral("QUILLNEST_LANG"), QStringLiteral("en"));
        for (const QString& pair : extra)
            env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        return env;
    }

    Result run(const QStringList& args, const QStringList& env = {}) const {
        QProcess proc;
        proc.setProcessEnvironment(environment(env));
        proc.setWorkingDirectory(base);
        proc.start(QStringLiteral(QN_STANDIN), args);
        if (!proc.waitForFinished(30'000) || proc.exitStatus() != QProcess::NormalExit)
            return {};
        return {proc.exitCode(), QString::fromUtf8(proc.readAllStandardError())};
    }

    QString project(const QString& name) const {
        const QString path = base + u'/' + name;
        QDir().mkpath(path);
        return path;
    }

    QJsonObject state() const {
        return QJsonDocument::fromJson(readFile(home + QStringLiteral("/state.json"))).object();
    }
    QJsonObject entry(const QString& path) const {
        return state().value(u"projects").toObject().value(path).toObject();
    }
    QStringList stateDirFiles() const {
        return QDir(home).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                    QDir::Name);
    }

private Q_SLOTS:
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        base = dir->path();
        home = base + QStringLiteral("/home");
    }

    // An empty QUILLNEST_HOME is taken as it is, as the utility takes it: the state file is
    // /state.json, never one in the home folder. Run by a user who cannot write to /.
    void emptyStateDirectoryIsTakenAsGiven() {
        QStringList command{QStringLiteral(QN_STANDIN), QStringLiteral("check"),
                            QStringLiteral("--all")};
        if (::geteuid() == 0)
            command =
                QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                            QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")} +
                command;
        const QString userHome = base + QStringLiteral("/user home");
        QVERIFY(QDir().mkpath(userHome));
        QVERIFY(::chmod(QFile::encodeName(base).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(userHome).constData(), 0777) == 0);
        QProcess proc;
        proc.setProcessEnvironment(
            environment({QStringLiteral("QUILLNEST_HOME="), QStringLiteral("HOME=") + userHome}));
        proc.start(command.takeFirst(), command);
        QVERIFY(proc.waitForFinished(30'000));
        QCOMPARE(proc.exitCode(), 1);
        QVERIFY(proc.readAllStandardError().contains(" /state.lock"));
        QVERIFY(QDir(userHome).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }

    void initThenSyncBuildsMaster() {
        const QString p = project(QStringLiteral("plain"));
        QCOMPARE(run({QStringLiteral("init"), p, QStringLiteral("--sync")}).code, 0);
        QVERIFY(QDir(p + QStringLiteral("/.quillnest/rules")).isEmpty());
        const QJsonObject e = entry(p);
        for (const char* key : {"secrets", "warn", "conflicts", "synced", "master_hash"})
            QVERIFY2(e.contains(QLatin1String(key)), key);
        const QRegularExpression rfc3339(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));
        QVERIFY(rfc3339.match(e.value(u"synced").toString()).hasMatch());

        writeFile(p + QStringLiteral("/.quillnest/rules/b.md"), "second rule");
        writeFile(p + QStringLiteral("/.quillnest/rules/a.md"), "first rule\n");
        writeFile(p + QStringLiteral("/.quillnest/rules/notes.txt"), "not a rule");
        QCOMPARE(run({QStringLiteral("sync"), QStringLiteral("--all"), QStringLiteral("-q")}).code,
                 0);
        const QByteArray master = readFile(p + QStringLiteral("/QUILLNEST.md"));
        const auto a = master.indexOf("## a.md\n\nfirst rule\n");
        const auto b = master.indexOf("## b.md\n\nsecond rule\n");
        QVERIFY(a > 0 && b > a);
        QVERIFY(!master.contains("not a rule"));
        QCOMPARE(entry(p).value(u"conflicts").toInteger(), 0);
        // Written through a temporary file and a lock, neither of which stays behind.
        QCOMPARE(stateDirFiles(), QStringList{QStringLiteral("state.json")});
        QCOMPARE(QDir(p).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("QUILLNEST.md")});
    }

    void oddPathIsOneArgument_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("spaces") << QStringLiteral("my project  two");
        QTest::newRow("quotes") << QStringLiteral("it's \"quoted\"");
        QTest::newRow("shell") << QStringLiteral("a & $(touch pwned) `touch pwned` ; b");
        QTest::newRow("markup") << QStringLiteral("<b>R&D</b>");
        QTest::newRow("non-ascii") << QStringLiteral("Проекты ёж 日本");
        QTest::newRow("leading dash") << QStringLiteral("-q");
    }
    void oddPathIsOneArgument() {
        QFETCH(QString, name);
        const QString p = project(name);
        QCOMPARE(run({QStringLiteral("init"), p, QStringLiteral("--sync")}).code, 0);
        QCOMPARE(run({QStringLiteral("check"), QStringLiteral("--all"), QStringLiteral("-q")}).code,
                 0);
        QCOMPARE(state().value(u"projects").toObject().keys(), QStringList{p});
        QVERIFY(entry(p).contains(u"checked"));
        QVERIFY(QFileInfo::exists(p + QStringLiteral("/QUILLNEST.md")));
        QVERIFY(QDir(base).entryList({QStringLiteral("pwned")}).isEmpty());
        // A relative path is made absolute against the working directory.
        QDir(home).removeRecursively();
        QCOMPARE(run({QStringLiteral("sync"), QStringLiteral("--"), name + u'/'}).code, 0);
        QCOMPARE(state().value(u"projects").toObject().keys(), QStringList{p});
    }

    void handEditedMasterIsKept_data() {
        QTest::addColumn<bool>("syncedBefore");
        QTest::newRow("edited after a sync") << true;
        QTest::newRow("there before the project was added") << false;
    }
    void handEditedMasterIsKept() {
        QFETCH(bool, syncedBefore);
        const QString p = project(QStringLiteral("edited"));
        const QString master = p + QStringLiteral("/QUILLNEST.md");
        writeFile(p + QStringLiteral("/.quillnest/rules/a.md"), "rule\n");
        if (syncedBefore)
            QCOMPARE(run({QStringLiteral("sync"), p, QStringLiteral("-q")}).code, 0);
        const QByteArray generated = readFile(master);
        writeFile(master, "my own notes\n");

        QCOMPARE(run({QStringLiteral("sync"), p, QStringLiteral("-q")}).code, 0);
        const QDir conflicts(p + QStringLiteral("/.quillnest/conflicts"));
        const QStringList kept = conflicts.entryList(QDir::Files);
        QCOMPARE(kept.size(), 1);
        QVERIFY(kept.front().startsWith(u"QUILLNEST-") && kept.front().endsWith(u".md"));
        QCOMPARE(readFile(conflicts.filePath(kept.front())), QByteArray("my own notes\n"));
        QVERIFY(readFile(master).contains("## a.md"));
        if (syncedBefore)
            QCOMPARE(readFile(master), generated);
        QCOMPARE(entry(p).value(u"conflicts").toInteger(), 1);

        // The regenerated master is ours: syncing again keeps no further copy.
        QCOMPARE(run({QStringLiteral("sync"), p, QStringLiteral("-q")}).code, 0);
        QCOMPARE(conflicts.entryList(QDir::Files).size(), 1);
        // A second edit within the same second gets a name of its own.
        writeFile(master, "more notes\n");
        QCOMPARE(run({QStringLiteral("sync"), p, QStringLiteral("-q")}).code, 0);
        QCOMPARE(entry(p).value(u"conflicts").toInteger(), 2);
    }

    void checkCounts_data() {
        QTest::addColumn<QByteArray>("rule");
        QTest::addColumn<bool>("ruleNewer");
        QTest::addColumn<int>("secrets");
        QTest::addColumn<int>("warn");
        const QByteArray past = QDate::currentDate().addDays(-3).toString(Qt::ISODate).toLatin1();
        const QByteArray future = QDate::currentDate().addDays(3).toString(Qt::ISODate).toLatin1();
        QTest::newRow("clean") << QByteArray("Use tabs.\n") << false << 0 << 0;
        QTest::newRow("private key")
            << QByteArray("-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n"
                          "-----END OPENSSH PRIVATE KEY-----\n")
            << false << 1 << 0;
        QTest::newRow("two keys") << QByteArray(
                                         "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE "
                                         "KEY-----\n-----BEGIN RSA PRIVATE KEY-----\nBBBB\n")
                                  << false << 2 << 0;
        QTest::newRow("aws key") << QByteArray("id AKIAIOSFODNN7EXAMPLE here\n") << false << 1 << 0;
        QTest::newRow("github and openai tokens")
            << QByteArray("ghp_abcdefghijklmnopqrstuvwxyz0123456789\nsk-abcdefghijklmnopqrstuvwx\n")
            << false << 2 << 0;
        QTest::newRow("password lines")
            << QByteArray("password = hunter2\n- db_password: \"s3cr3t\"\n") << false << 2 << 0;
        QTest::newRow("password without value")
            << QByteArray("password:\npassword = \"\"\nPasswords: see the vault\n") << false << 0
            << 0;
        QTest::newRow("same secret twice")
            << QByteArray("AKIAIOSFODNN7EXAMPLE\nagain AKIAIOSFODNN7EXAMPLE\n") << false << 1 << 0;
        QTest::newRow("expired") << QByteArray("expires: " + past + "\n") << false << 0 << 1;
        QTest::newRow("not yet expired")
            << QByteArray("expires: " + future + "\n") << false << 0 << 0;
        QTest::newRow("impossible date") << QByteArray("expires: 2001-13-45\n") << false << 0 << 0;
        QTest::newRow("rule newer than master") << QByteArray("Use tabs.\n") << true << 0 << 1;
    }
    void checkCounts() {
        QFETCH(QByteArray, rule);
        QFETCH(bool, ruleNewer);
        QFETCH(int, secrets);
        QFETCH(int, warn);
        const QString p = project(QString::fromLatin1(QTest::currentDataTag()));
        const QString rulePath = p + QStringLiteral("/.quillnest/rules/r.md");
        writeFile(rulePath, rule);
        QCOMPARE(run({QStringLiteral("sync"), p, QStringLiteral("-q")}).code, 0);
        if (ruleNewer) {
            QFile file(rulePath);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60),
                                     QFileDevice::FileModificationTime));
        }
        QCOMPARE(run({QStringLiteral("check"), QStringLiteral("--all"), QStringLiteral("-q")}).code,
                 0);
        const QJsonObject e = entry(p);
        QCOMPARE(e.value(u"secrets").toInteger(), secrets);
        QCOMPARE(e.value(u"warn").toInteger(), warn);
        QVERIFY(e.contains(u"checked"));
    }

    void otherDataIsPreserved() {
        const QString gone = base + QStringLiteral("/gone");
        writeFile(
            home + QStringLiteral("/state.json"),
            "{\"version\": 7, \"projects\": {\"" + gone.toUtf8() +
                "\": {\"secrets\": 5, \"synced\": \"2024-05-01T10:00:00Z\", \"note\": [1]}}}");
        const QString p = project(QStringLiteral("kept"));
        writeFile(p + QStringLiteral("/.quillnest/rules/a.md"), "x");
        QCOMPARE(run({QStringLiteral("init"), p, QStringLiteral("--sync")}).code, 0);
        QCOMPARE(run({QStringLiteral("sync"), QStringLiteral("--all"), QStringLiteral("-q")}).code,
                 0);
        QCOMPARE(run({QStringLiteral("check"), QStringLiteral("--all"), QStringLiteral("-q")}).code,
                 0);
        const QJsonObject root = state();
        QCOMPARE(root.value(u"version").toInteger(), 7);
        const QJsonObject untouched{
            {QStringLiteral("secrets"), 5},
            {QStringLiteral("synced"), QStringLiteral("2024-05-01T10:00:00Z")},
            {QStringLiteral("note"), QJsonArray{1}}};
        QCOMPARE(entry(gone), untouched);
        QVERIFY(entry(p).contains(u"checked"));
    }

    void damagedStateIsMovedAside_data() {
        QTest::addColumn<QByteArray>("damaged");
        QTest::newRow("not json") << QByteArray("{\"projects\": {\"/a\": ");
        QTest::newRow("array") << QByteArray("[\"/a\"]");
        QTest::newRow("projects not an object") << QByteArray("{\"projects\": [\"/a\"]}");
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe", 3);
    }
    void damagedStateIsMovedAside() {
        QFETCH(QByteArray, damaged);
        writeFile(home + QStringLiteral("/state.json"), damaged);
        const QString p = project(QStringLiteral("fresh"));
        const Result r = run({QStringLiteral("sync"), p, QStringLiteral("-q")});
        QCOMPARE(r.code, 0);
        QVERIFY(r.err.contains(u"damaged"));
        const QStringList aside =
            QDir(home).entryList({QStringLiteral("state.json.broken-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readFile(home + u'/' + aside.front()), damaged);
        QCOMPARE(state().value(u"projects").toObject().keys(), QStringList{p});
    }

    void unreadableMasterIsLeftAlone() {
        const QString p = project(QStringLiteral("dir-master"));
        QDir().mkpath(p + QStringLiteral("/QUILLNEST.md"));
        const QString other = project(QStringLiteral("fine"));
        QCOMPARE(run({QStringLiteral("init"), other, QStringLiteral("--sync")}).code, 0);
        QCOMPARE(run({QStringLiteral("sync"), p, QStringLiteral("-q")}).code, 1);
        QVERIFY(QFileInfo(p + QStringLiteral("/QUILLNEST.md")).isDir());
        QCOMPARE(state().value(u"projects").toObject().keys(), QStringList{other});
    }

    void concurrentRunsLoseNoProject() {
        QList<QProcess*> procs;
        QStringList paths;
        for (int i = 0; i < 6; ++i) {
            paths.append(project(QStringLiteral("c%1").arg(i)));
            auto* proc = new QProcess(this);
            proc->setProcessEnvironment(environment());
            proc->start(QStringLiteral(QN_STANDIN),
                        {QStringLiteral("init"), paths.back(), QStringLiteral("--sync")});
            procs.append(proc);
        }
        for (QProcess* proc : procs) {
            QVERIFY(proc->waitForFinished(30'000));
            QCOMPARE(proc->exitCode(), 0);
            delete proc;
        }
        QCOMPARE(state().value(u"projects").toObject().keys(), paths);
        QCOMPARE(stateDirFiles(), QStringList{QStringLiteral("state.json")});
    }

    void watchResyncsAndStopsOnSignal_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void watchResyncsAndStopsOnSignal() {
        QFETCH(int, signal);
        const QString p = project(QStringLiteral("watched"));
        QCOMPARE(run({QStringLiteral("init"), p, QStringLiteral("--sync")}).code, 0);
        const QString master = p + QStringLiteral("/QUILLNEST.md");
        QProcess watch;
        watch.setProcessEnvironment(environment());
        watch.start(QStringLiteral(QN_STANDIN), {QStringLiteral("watch"), QStringLiteral("--all")});
        QVERIFY(watch.waitForStarted());

        writeFile(p + QStringLiteral("/.quillnest/rules/new.md"), "fresh rule\npassword = x\n");
        QTRY_VERIFY_WITH_TIMEOUT(readFile(master).contains("fresh rule"), 10'000);
        QTRY_COMPARE_WITH_TIMEOUT(entry(p).value(u"secrets").toInteger(), 1, 10'000);
        // A project added while watching is watched too.
        const QString later = project(QStringLiteral("added later"));
        QCOMPARE(run({QStringLiteral("init"), later}).code, 0);
        writeFile(later + QStringLiteral("/.quillnest/rules/r.md"), "later rule\n");
        QTRY_VERIFY_WITH_TIMEOUT(
            readFile(later + QStringLiteral("/QUILLNEST.md")).contains("later rule"), 10'000);
        QTRY_VERIFY_WITH_TIMEOUT(entry(later).contains(u"synced"), 10'000);

        ::kill(watch.processId(), signal);
        QVERIFY(watch.waitForFinished(10'000));
        QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
        QCOMPARE(watch.exitCode(), 0);
        QCOMPARE(stateDirFiles(), QStringList{QStringLiteral("state.json")});
        QCOMPARE(entry(p).value(u"conflicts").toInteger(), 0);
    }

    void badCommandLines_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("none") << QStringList{};
        QTest::newRow("unknown command") << QStringList{QStringLiteral("frobnicate")};
        QTest::newRow("sync without target") << QStringList{QStringLiteral("sync")};
        QTest::newRow("sync with both")
            << QStringList{QStringLiteral("sync"), QStringLiteral("--all"), QStringLiteral("/p")};
        QTest::newRow("two paths")
            << QStringList{QStringLiteral("check"), QStringLiteral("/p"), QStringLiteral("/q")};
        QTest::newRow("init without path")
            << QStringList{QStringLiteral("init"), QStringLiteral("--sync")};
        QTest::newRow("init --all") << QStringList{QStringLiteral("init"), QStringLiteral("--all")};
        QTest::newRow("watch one") << QStringList{QStringLiteral("watch"), QStringLiteral("/p")};
        QTest::newRow("unknown option")
            << QStringList{QStringLiteral("check"), QStringLiteral("--all"), QStringLiteral("-x")};
        QTest::newRow("empty path") << QStringList{QStringLiteral("sync"), QString()};
    }
    void badCommandLines() {
        QFETCH(QStringList, args);
        const Result r = run(args);
        QCOMPARE(r.code, 2);
        QVERIFY(!r.err.isEmpty());
        QVERIFY(!QFileInfo::exists(home));
    }

    void messagesFollowTheLanguage() {
        const Result en = run({QStringLiteral("frobnicate")});
        const Result rus =
            run({QStringLiteral("frobnicate")}, {QStringLiteral("QUILLNEST_LANG=ru")});
        QVERIFY(en.err.contains(u"unknown command"));
        QVERIFY(rus.err.contains(QString::fromUtf8("неизвестная команда")));
    }

    void logRecordsEveryInvocation() {
        const QString log = base + QStringLiteral("/calls.log");
        QFile::remove(log);
        const QString p = project(QStringLiteral("log & \"me\" ё"));
        const QStringList env{QStringLiteral("QUILLNEST_STANDIN_LOG=") + log};
        const QStringList first{QStringLiteral("init"), p, QStringLiteral("--sync")};
        const QStringList second{QStringLiteral("bogus")};
        QCOMPARE(run(first, env).code, 0);
        QCOMPARE(run(second, env).code, 2);
        const QList<QByteArray> lines = readFile(log).split('\n');
        QCOMPARE(lines.size(), 3);
        QCOMPARE(QJsonDocument::fromJson(lines[0]).array().toVariantList(),
                 QVariant(first).toList());
        QCOMPARE(QJsonDocument::fromJson(lines[1]).array().toVariantList(),
                 QVariant(second).toList());
    }

    void delayedRunWritesNothingBeforeItEnds() {
        const QString p = project(QStringLiteral("slow"));
        QProcess proc;
        proc.setProcessEnvironment(
            environment({QStringLiteral("QUILLNEST_STANDIN_DELAY_MS=60000")}));
        proc.start(QStringLiteral(QN_STANDIN),
                   {QStringLiteral("init"), p, QStringLiteral("--sync")});
        QVERIFY(proc.waitForStarted());
        QVERIFY(!proc.waitForFinished(300));
        proc.kill();
        proc.waitForFinished();
        QVERIFY(!QFileInfo::exists(home + QStringLiteral("/state.json")));
        QVERIFY(!QFileInfo::exists(p + QStringLiteral("/QUILLNEST.md")));
    }
};

QTEST_GUILESS_MAIN(TestStandin)
#include "test_standin.moc"
