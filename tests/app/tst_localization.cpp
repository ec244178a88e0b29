// Text look-up, the language folders and where the resources are found.
#include <QTemporaryDir>
#include <QtTest>

#include "Localization/LocalizationManager.h"

namespace {

// Creates each named folder under base; mkpath also makes intermediate folders, so a name such as
// "build/app" works. A failed mkpath is recorded as a test failure and returns from this helper
// only, and the calling test keeps running.
void makeDirs(const QString& base, const QStringList& names)
{
    for (const QString& name : names)
        QVERIFY(QDir(base).mkpath(name));
}

} // namespace

class LocalizationTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Uses the bundled English texts: a known key gives its English text, and Native.Error.Unknown
    // must resolve to something other than its key.
    void lookUp()
    {
        QCOMPARE(L("Common.OK"), QStringLiteral("OK"));
        QVERIFY(L("Native.Error.Unknown") != QStringLiteral("Native.Error.Unknown"));
        // A key without text is its own text.
        QCOMPARE(L("Common.NoSuchText"), QStringLiteral("Common.NoSuchText"));
        // An empty key gives back an empty string, the same rule as a missing key returning
        // itself.
        QCOMPARE(L(QString()), QString());
        QCOMPARE(LocalizationManager::shared().current(), LocalizationManager::Language::en);
    }

    // Codes match case-sensitively and only in their exact form, so "EN", "zh-hant", "zh_TW" and
    // "" all find no language.
    void languageCodes_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("language"); // -1: none
        QTest::newRow("en") << "en" << int(LocalizationManager::Language::en);
        QTest::newRow("zh-Hant") << "zh-Hant" << int(LocalizationManager::Language::zhHant);
        QTest::newRow("EN") << "EN" << -1;
        QTest::newRow("zh-hant") << "zh-hant" << -1;
        QTest::newRow("zh_TW") << "zh_TW" << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void languageCodes()
    {
        QFETCH(QString, code);
        QFETCH(int, language);
        const auto found = LocalizationManager::languageFromCode(code);
        // The optional result is folded into an int, with -1 for none, so it can be compared
        // against the language column.
        QCOMPARE(found ? int(*found) : -1, language);
        // Round trip: for each code that is recognised, code() must give back exactly the same
        // spelling.
        if (found)
            QCOMPARE(LocalizationManager::code(*found), code);
    }

    // The folder for a language is "<code>.lproj", matched without regard to case, but an
    // exact-case folder wins when both exist. With no match, the base folder itself is returned.
    void languageFolder_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("expected"); // relative to base; "" is base
        const int en = int(LocalizationManager::Language::en);
        const int zh = int(LocalizationManager::Language::zhHant);
        QTest::newRow("exact") << QStringList{"en.lproj", "zh-Hant.lproj"} << en << "en.lproj";
        QTest::newRow("capitals") << QStringList{"EN.LPROJ"} << en << "EN.LPROJ";
        QTest::newRow("mixed case") << QStringList{"ZH-HANT.lproj"} << zh << "ZH-HANT.lproj";
        QTest::newRow("exact before capitals") << QStringList{"EN.LPROJ", "en.lproj"} << en << "en.lproj";
        QTest::newRow("none") << QStringList{"fr.lproj", "Images"} << zh << "";
    }
    void languageFolder()
    {
        QFETCH(QStringList, folders);
        QFETCH(int, language);
        QFETCH(QString, expected);
        QTemporaryDir base;
        makeDirs(base.path(), folders);
        // An empty expected value stands for the base path, as the column comment says; otherwise
        // it is joined onto the temporary base.
        const QString wanted = expected.isEmpty() ? base.path() : QDir(base.path()).filePath(expected);
        QCOMPARE(LocalizationManager::languageFolder(base.path(), LocalizationManager::Language(language)), wanted);
    }

    void languageFolderThatDoesNotExist()
    {
        // With a base that does not exist, no folder can match, so the base comes back unchanged.
        const QString base = QStringLiteral("/nonexistent/tavix-manager");
        QCOMPARE(LocalizationManager::languageFolder(base, LocalizationManager::Language::en), base);
    }

    // The installed folder first, its English folder found whatever its
    // case; the build tree's copy only when it is a candidate at all.
    void resourcesFolder_data()
    {
        QTest::addColumn<QStringList>("installedFolders");
        QTest::addColumn<bool>("buildTreeCandidate");
        QTest::addColumn<QString>("expected"); // "installed", "build" or ""
        QTest::newRow("installed") << QStringList{"en.lproj"} << true << "installed";
        QTest::newRow("installed in capitals") << QStringList{"EN.lproj", "zh-Hant.lproj"} << true << "installed";
        QTest::newRow("installed, no build tree") << QStringList{"En.LProj"} << false << "installed";
        QTest::newRow("nothing installed") << QStringList{} << true << "build";
        QTest::newRow("another language only") << QStringList{"zh-Hant.lproj"} << true << "build";
        QTest::newRow("nothing installed, no build tree") << QStringList{} << false << "";
    }
    // The build tree always gets an en.lproj, so the outcome depends only on the installed folders
    // and on whether the build tree is offered as a candidate.
    void resourcesFolder()
    {
        QFETCH(QStringList, installedFolders);
        QFETCH(bool, buildTreeCandidate);
        QFETCH(QString, expected);
        QTemporaryDir installed;
        QTemporaryDir buildTree;
        makeDirs(installed.path(), installedFolders);
        makeDirs(buildTree.path(), {"en.lproj"});
        const std::optional<QString> found = AppResources::locate(
            installed.path(), buildTreeCandidate ? std::optional(buildTree.path()) : std::nullopt);
        // Turns the "installed", "build" or "" label into the path that locate() should return, or
        // nullopt.
        const std::optional<QString> wanted = expected == QLatin1String("installed") ? std::optional(installed.path())
            : expected == QLatin1String("build")                                     ? std::optional(buildTree.path())
                                                                                      : std::nullopt;
        QCOMPARE(found, wanted);
    }

    // A plain file named en.lproj does not count as the English folder. An installed path that
    // does not exist, with no build tree offered, also finds nothing.
    void englishFolderMustBeAFolder()
    {
        QTemporaryDir installed;
        QFile file(QDir(installed.path()).filePath(QStringLiteral("en.lproj")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(!AppResources::locate(installed.path(), std::nullopt));
        QVERIFY(!AppResources::locate(installed.path() + "/missing", std::nullopt));
    }

    // A program counts as running from the build tree when its folder is the build folder or lies
    // inside it, with symbolic links resolved. A sibling such as "build-other", which shares the
    // prefix, does not count, and neither does a build folder that does not exist.
    void programInTheBuildTree()
    {
        QTemporaryDir root;
        makeDirs(root.path(), {"build/app", "build-other/app", "usr/bin"});
        const QString build = root.filePath(QStringLiteral("build"));
        // "linked" is a symbolic link to build/app, so only a check that resolves links sees it as
        // inside the build folder.
        QVERIFY(QFile::link(root.filePath(QStringLiteral("build/app")), root.filePath(QStringLiteral("linked"))));
        QVERIFY(AppResources::runsFromBuildTree(root.filePath(QStringLiteral("build/app")), build));
        QVERIFY(AppResources::runsFromBuildTree(build, build));
        QVERIFY(AppResources::runsFromBuildTree(root.filePath(QStringLiteral("linked")), build));
        QVERIFY(!AppResources::runsFromBuildTree(root.filePath(QStringLiteral("build-other/app")), build));
        QVERIFY(!AppResources::runsFromBuildTree(root.filePath(QStringLiteral("usr/bin")), build));
        QVERIFY(!AppResources::runsFromBuildTree(root.filePath(QStringLiteral("usr/bin")), root.filePath("gone")));

        // This test program runs from the build tree, where no installed
        // folder sits beside it.
        QCOMPARE(AppResources::bundle(), QStringLiteral(TAVIX_BUILD_RESOURCES_DIR));
    }
};

// No widgets are needed, so a GUI-less application object is enough.
QTEST_GUILESS_MAIN(LocalizationTest)
#include "tst_localization.moc"
