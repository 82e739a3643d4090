/*
 * Checks the SVG pictures compiled into the program's resources under :/icons. The expected set
 * must be present with no extra file. Each picture must parse and cover at least a quarter of a
 * square at 16, 24 and 36 pixels. The grey clock must have no colour while the ordinary clock has
 * some. CompiledIcons lists the resource folder, Render draws one file onto a transparent square,
 * and the data-driven test builds one row per icon and size from that list.
 */
#include <QColor>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtTest>

// Every picture compiled into the program must draw something visible at the
// sizes the windows ask for (small icons, tool bar at 96 and 144 dots per inch).
class TestIcons : public QObject {
    Q_OBJECT

private slots:
    void everyNamedIconIsCompiledIn();
    void everyIconDrawsAtEverySize_data();
    void everyIconDrawsAtEverySize();
    void disabledClockIsGrey();
};

namespace {

// Returns resource paths such as ":/icons/star.svg", sorted so the data rows keep a stable order;
// subfolders are not entered.
QStringList CompiledIcons() {
    QStringList names;
    QDirIterator it(":/icons", QDir::Files);
    while (it.hasNext()) names << it.next();
    names.sort();
    return names;
}

QImage Render(const QString& path, int size) {
    QSvgRenderer renderer(path);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    // Converted out of premultiplied form so pixel() yields plain alpha and colour for the checks.
    return image.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

void TestIcons::everyNamedIconIsCompiledIn() {
    const QStringList wanted = {"arrow_curve_left",
                                "magnifying_glass",
                                "arrow_curve_right",
                                "arrow_circle2",
                                "delete",
                                "gearwheels",
                                "camera",
                                "star",
                                "magic_wand",
                                "clock_back",
                                "gs_clock_back",
                                "flip_horizontal",
                                "flip_vertical",
                                "shape_square",
                                "orvex"};
    for (const QString& name : wanted) QVERIFY2(QFile::exists(":/icons/" + name + ".svg"), qPrintable(name));
    // With every wanted name found, equal counts mean no stray extra file is compiled in.
    QCOMPARE(CompiledIcons().size(), wanted.size());
}

void TestIcons::everyIconDrawsAtEverySize_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("size");
    // Row names look like "star.svg@24": one row per icon per size.
    for (const QString& path : CompiledIcons())
        for (int size : {16, 24, 36}) QTest::addRow("%s@%d", qPrintable(path.section('/', -1)), size) << path << size;
}

void TestIcons::everyIconDrawsAtEverySize() {
    QFETCH(QString, path);
    QFETCH(int, size);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.size() > 0);
    QVERIFY(QSvgRenderer(path).isValid());

    const QImage image = Render(path, size);
    // At 16 pixels the square has 256 pixels, so at least 64 must be at least half opaque.
    int covered = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            if (qAlpha(image.pixel(x, y)) >= 128) ++covered;
    // A quarter of the square at least: a picture that shrank to a speck or
    // lost its shapes to an unsupported element fails here.
    QVERIFY2(covered * 4 >= size * size, qPrintable(QString("%1 of %2 pixels drawn").arg(covered).arg(size * size)));
}

void TestIcons::disabledClockIsGrey() {
    const QImage image = Render(":/icons/gs_clock_back.svg", 24);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = QColor::fromRgba(image.pixel(x, y));
            // A saturation below 16 of 255 counts as grey; fully transparent pixels are skipped
            // since their colour shows nowhere.
            if (c.alpha() > 0) QVERIFY2(c.hsvSaturation() < 16, qPrintable(QString("colour at %1,%2").arg(x).arg(y)));
        }
    // The enabled clock is coloured, so the two are told apart.
    const QImage enabled = Render(":/icons/clock_back.svg", 24);
    // Transparent pixels are not skipped here, but as transparent black they have zero saturation
    // and add nothing.
    int coloured = 0;
    for (int y = 0; y < enabled.height(); ++y)
        for (int x = 0; x < enabled.width(); ++x)
            if (QColor::fromRgba(enabled.pixel(x, y)).hsvSaturation() > 100) ++coloured;
    QVERIFY(coloured > 20);
}

QTEST_MAIN(TestIcons)
#include "test_icons.moc"
