// The settings store as Orvex keeps it on disk: an INI file under a temporary
// $XDG_CONFIG_HOME, read through the store's rules.
#include <QFile>
#include <QLockFile>
#include <QSysInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/file_events.h"

#include "app/bridge/qt_settings.h"
#include "core/settings/settings_schema.h"
#include "core/settings/settings_store.h"
#include "support/declared_settings.h"

namespace s = orvex::settings;

namespace {
// A value for every declared setting, unlike its default; `round` makes a
// second, different set, so two saves can be told apart in the file.
std::string ValueFor(const orvex::test::DeclaredSetting& spec, int round) {
    switch (spec.kind) {
        case orvex::test::Kind::Boolean: return (spec.defaultInt != 0) == (round % 2 == 0) ? "0" : "1";
        case orvex::test::Kind::Integer:
        case orvex::test::Kind::Colour: return std::to_string(spec.defaultInt + 7 + round);
        case orvex::test::Kind::Text: return "/home/u/Bilder, alt/\"Reise\" ;" + std::to_string(round) + " \u00e4";
    }
    return {};
}

void SaveEverything(orvex::SettingsStore& store, int round) {
    orvex::SettingsBatch batch(store);
    for (const auto& spec : orvex::test::kDeclaredSettings) batch.setText(spec.name, ValueFor(spec, round));
    batch.commit();
}
}  // namespace

class TestQtSettings : public QObject {
    Q_OBJECT
    QTemporaryDir config_;

    void writeIni(const QByteArray& text) {
        QDir().mkpath(config_.path() + "/Kelmara");
        QFile f(QSettingsBackend::filePath());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

private slots:
    void initTestCase() {
        QVERIFY(config_.isValid());
        qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
    }
    void init() { QFile::remove(QSettingsBackend::filePath()); }

    void fileLivesInTheUsersConfigFolder() {
        QCOMPARE(QSettingsBackend::filePath(), config_.path() + "/Kelmara/Orvex.ini");
    }

    void defaultsWithoutStoredSettings() {
        QSettingsBackend backend;
        orvex::SettingsStore store(backend);
        for (const auto& spec : orvex::test::kDeclaredSettings) {
            if (spec.kind == orvex::test::Kind::Text)
                QCOMPARE(store.readString(s::kSection, spec.name, spec.defaultText), std::string(spec.defaultText));
            else QCOMPARE(store.readInteger(s::kSection, spec.name, spec.defaultInt), spec.defaultInt);
        }
        QVERIFY(store.readBool(s::kSection, s::kKeepTimestamp, true));
        QVERIFY(!store.readBool(s::kSection, s::kMakeBackup, false));
        QVERIFY(!store.autoRotateConfirmationSuppressed());
        QVERIFY(!QFile::exists(QSettingsBackend::filePath()));  // reading creates nothing
    }

    void readRulesOnAHandWrittenFile_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("keepTimestamp");  // default true
        QTest::addColumn<int>("thumbs");  // read with default 5
        QTest::newRow("number 0") << QByteArray("KeepTimestamp=0\nThumbsInRow=7") << false << 7;
        QTest::newRow("text yes") << QByteArray("KeepTimestamp=yes\nThumbsInRow=seven") << true << 5;
        QTest::newRow("any non-zero") << QByteArray("KeepTimestamp=-3\nThumbsInRow=-1") << true << -1;
        QTest::newRow("quoted number") << QByteArray("KeepTimestamp=\"0\"\nThumbsInRow=\"21\"") << false << 21;
        QTest::newRow("other letter case") << QByteArray("keeptimestamp=0\nTHUMBSINROW=3") << false << 3;
        QTest::newRow("empty") << QByteArray("KeepTimestamp=\nThumbsInRow=") << true << 5;
        QTest::newRow("list-looking") << QByteArray("KeepTimestamp=0, 1\nThumbsInRow=1,2") << true << 5;
    }
    void readRulesOnAHandWrittenFile() {
        QFETCH(QByteArray, line);
        QFETCH(bool, keepTimestamp);
        QFETCH(int, thumbs);
        writeIni("[Main]\n" + line + "\n");
        QSettingsBackend backend;
        orvex::SettingsStore store(backend);
        QCOMPARE(store.readBool(s::kSection, s::kKeepTimestamp, true), keepTimestamp);
        QCOMPARE(store.readInteger(s::kSection, s::kThumbsInRow, 5), thumbs);
    }

    void writtenValuesAreSeenByTheNextReader() {
        QSettingsBackend writerBackend, readerBackend;
        orvex::SettingsStore writer(writerBackend), reader(readerBackend);
        writer.writeBool(s::kSection, s::kDisplayCropWarning, false);
        writer.writeString(s::kSection, s::kLanguage, "/opt/orvex/lang/Deutsch.lng");
        writer.writeString(s::kSection, s::kLastFolder, "/home/u/Bilder, alt/Reise 2024");
        writer.writeInteger(s::kSection, s::kBackColor, 0x00FF8040);
        QVERIFY(!reader.readBool(s::kSection, s::kDisplayCropWarning, true));
        QCOMPARE(reader.readString(s::kSection, s::kLanguage, ""), std::string("/opt/orvex/lang/Deutsch.lng"));
        QCOMPARE(reader.readString(s::kSection, s::kLastFolder, ""), std::string("/home/u/Bilder, alt/Reise 2024"));
        QCOMPARE(reader.readInteger(s::kSection, s::kBackColor, 0), 0x00FF8040);
        // What lands in the file: booleans as "1"/"0", group "Main".
        QSettings raw(QSettingsBackend::filePath(), QSettings::IniFormat);
        QCOMPARE(raw.value("Main/DisplayCropWarning").toString(), QString("0"));
    }

    void dontShowAgainFlagHasItsOwnGroup() {
        QSettingsBackend backend;
        orvex::SettingsStore store(backend);
        store.setAutoRotateConfirmationSuppressed(true);
        QSettings raw(QSettingsBackend::filePath(), QSettings::IniFormat);
        QCOMPARE(raw.value("DontShowMeThisDialogAgain/OrvexAutoRotateConfirmation").toString(), QString("no"));
        QVERIFY(!raw.contains("Main/OrvexAutoRotateConfirmation"));
        QVERIFY(store.autoRotateConfirmationSuppressed());
        store.setAutoRotateConfirmationSuppressed(false);
        QVERIFY(!store.autoRotateConfirmationSuppressed());
        // Present with empty data still means: do not ask.
        writeIni("[DontShowMeThisDialogAgain]\nOrvexAutoRotateConfirmation=\n");
        QVERIFY(store.autoRotateConfirmationSuppressed());
    }

    // A save is one replacement of the file: no value is written on its own,
    // values the program does not know stay, and the file keeps its permissions.
    void aSaveReplacesTheFileOnceAndLosesNothing() {
        writeIni("[Main]\nLensOfTheDay=50mm\nKeepTimestamp=1\n[Elsewhere]\nNote=kept\n");
        QVERIFY(QFile::setPermissions(QSettingsBackend::filePath(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        orvex::test::FolderEvents events(QFile::encodeName(config_.path() + "/Kelmara").toStdString());
        QSettingsBackend backend;
        orvex::SettingsStore store(backend);
        SaveEverything(store, 1);
        events.collect();
        QCOMPARE(events.replacements("Orvex.ini"), 1);
        QCOMPARE(events.writesInPlace("Orvex.ini"), 0);
        for (const auto& spec : orvex::test::kDeclaredSettings)
            QCOMPARE(store.readString(s::kSection, spec.name, "absent"), ValueFor(spec, 1));
        QCOMPARE(store.readString(s::kSection, "LensOfTheDay", ""), std::string("50mm"));
        QCOMPARE(store.readString("Elsewhere", "Note", ""), std::string("kept"));
        struct stat after {};
        QCOMPARE(::stat(QFile::encodeName(QSettingsBackend::filePath()).constData(), &after), 0);
        QCOMPARE(after.st_mode & 07777, mode_t(0640));
        // Nothing but the file itself is left in the folder.
        QCOMPARE(QDir(config_.path() + "/Kelmara").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"Orvex.ini"});
        // A single value and a removal are one replacement each, too.
        store.writeBool(s::kSection, s::kWinMax, true);
        store.deleteValue(s::kSection, "LensOfTheDay");
        events.collect();
        QCOMPARE(events.replacements("Orvex.ini"), 3);
        QVERIFY(store.readBool(s::kSection, s::kWinMax, false));
        QVERIFY(!store.valueExists(s::kSection, "LensOfTheDay"));
    }

    // A process killed at any moment of its saves leaves one whole set of
    // values: the old save's or the new one's, never a mix or a torn file.
    void aKilledSaveLeavesOneWholeSetOfValues() {
        QSettingsBackend backend;
        orvex::SettingsStore store(backend);
        SaveEverything(store, 0);
        orvex::test::FolderEvents events(QFile::encodeName(config_.path() + "/Kelmara").toStdString());
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            for (int round = 1;; ++round) SaveEverything(store, round);
        }
        for (int i = 0; i < 3; ++i) events.waitForReplacement("Orvex.ini");
        ::kill(child, SIGKILL);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        // Which save was the last whole one is told by the number of thumbnails; all others must match it.
        const auto* thumbs = orvex::test::FindDeclaredSetting(s::kThumbsInRow);
        const int round = store.readInteger(s::kSection, thumbs->name, -1) - (thumbs->defaultInt + 7);
        QVERIFY(round >= 0);
        for (const auto& spec : orvex::test::kDeclaredSettings)
            QCOMPARE(store.readString(s::kSection, spec.name, "absent"), ValueFor(spec, round));
    }

    // A save waits for another instance's lock a while, never for ever: a
    // holder that does not let go makes the save fail.
    void aLockHeldElsewhereMakesTheSaveFailNotHang() {
        QLockFile other(QSettingsBackend::filePath() + ".lock");
        other.setStaleLockTime(0);  // never taken for stale: it is held
        QVERIFY(other.tryLock(0));
        QSettingsBackend backend;
        orvex::SettingsStore store(backend);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, store.writeBool(s::kSection, s::kWinMax, true));
        other.unlock();
        store.writeBool(s::kSection, s::kWinMax, true);
        QCOMPARE(store.readBool(s::kSection, s::kWinMax, false), true);
    }

    void unwritableStoreRaises() {
        if (geteuid() == 0) QSKIP("root writes everywhere");
        QDir().mkpath(config_.path() + "/Kelmara");
        {
            // A lock left by a crash, which nobody can clear from this folder.
            const pid_t gone = ::fork();
            if (gone == 0) ::_exit(0);
            ::waitpid(gone, nullptr, 0);
            QFile stale(QSettingsBackend::filePath() + ".lock");
            QVERIFY(stale.open(QIODevice::WriteOnly));
            stale.write(QByteArray::number(gone) + "\norvex\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        }
        chmod((config_.path() + "/Kelmara").toUtf8().constData(), 0500);
        QSettingsBackend backend;
        orvex::SettingsStore store(backend);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, store.writeBool(s::kSection, s::kWinMax, true));
        chmod((config_.path() + "/Kelmara").toUtf8().constData(), 0700);
    }
};

QTEST_GUILESS_MAIN(TestQtSettings)
#include "test_qt_settings.moc"
