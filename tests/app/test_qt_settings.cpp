// The settings store as Orvex keeps it on disk: an INI file under a temporary
// $XDG_CONFIG_HOME, read through the store's rules.
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>

#include "qt_settings.h"
#include "settings_schema.h"
#include "settings_store.h"

namespace s = orvex::settings;

class TestQtSettings : public QObject {
    Q_OBJECT
    QTemporaryDir config_;

    void writeIni(const QByteArray& text) {
        QDir().mkpath(config_.path() + "/Kelmara");
        QFile f(QSettingsBackend::FilePath());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

private slots:
    void initTestCase() {
        QVERIFY(config_.isValid());
        qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
    }
    void init() { QFile::remove(QSettingsBackend::FilePath()); }

    void fileLivesInTheUsersConfigFolder() {
        QCOMPARE(QSettingsBackend::FilePath(), config_.path() + "/Kelmara/Orvex.ini");
    }

    void defaultsWithoutStoredSettings() {
        QSettingsBackend backend;
        orvex::SettingsStore store(backend);
        for (const auto& spec : s::kSchema) {
            if (spec.kind == s::Kind::Text)
                QCOMPARE(store.readString(s::kSection, spec.name, spec.defaultText), std::string(spec.defaultText));
            else
                QCOMPARE(store.readInteger(s::kSection, spec.name, spec.defaultInt), spec.defaultInt);
        }
        QVERIFY(store.readBool(s::kSection, s::kKeepTimestamp, true));
        QVERIFY(!store.readBool(s::kSection, s::kMakeBackup, false));
        QVERIFY(!store.autoRotateConfirmationSuppressed());
        QVERIFY(!QFile::exists(QSettingsBackend::FilePath()));  // reading creates nothing
    }

    void readRulesOnAHandWrittenFile_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("keepTimestamp");  // default true
        QTest::addColumn<int>("thumbs");          // read with default 5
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
        QSettings raw(QSettingsBackend::FilePath(), QSettings::IniFormat);
        QCOMPARE(raw.value("Main/DisplayCropWarning").toString(), QString("0"));
    }

    void dontShowAgainFlagHasItsOwnGroup() {
        QSettingsBackend backend;
        orvex::SettingsStore store(backend);
        store.setAutoRotateConfirmationSuppressed(true);
        QSettings raw(QSettingsBackend::FilePath(), QSettings::IniFormat);
        QCOMPARE(raw.value("DontShowMeThisDialogAgain/OrvexAutoRotateConfirmation").toString(), QString("no"));
        QVERIFY(!raw.contains("Main/OrvexAutoRotateConfirmation"));
        QVERIFY(store.autoRotateConfirmationSuppressed());
        store.setAutoRotateConfirmationSuppressed(false);
        QVERIFY(!store.autoRotateConfirmationSuppressed());
        // Present with empty data still means: do not ask.
        writeIni("[DontShowMeThisDialogAgain]\nOrvexAutoRotateConfirmation=\n");
        QVERIFY(store.autoRotateConfirmationSuppressed());
    }

    void unwritableStoreRaises() {
        if (geteuid() == 0) QSKIP("root writes everywhere");
        QDir().mkpath(config_.path() + "/Kelmara");
        chmod((config_.path() + "/Kelmara").toUtf8().constData(), 0500);
        QSettingsBackend backend;
        orvex::SettingsStore store(backend);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, store.writeBool(s::kSection, s::kWinMax, true));
        chmod((config_.path() + "/Kelmara").toUtf8().constData(), 0700);
    }
};

QTEST_GUILESS_MAIN(TestQtSettings)
#include "test_qt_settings.moc"
