// A program that changes the clipboard in a hurry, for the burst benchmark:
//
//   clip_burst COUNT MILLISECONDS
//
// makes COUNT changes, one every MILLISECONDS: texts "Text number N, copied in
// a hurry.", with every tenth change a picture and every tenth an empty text;
// the last change is always a text. Prints "half" halfway and "done" at the
// end, then stays the clipboard's owner for ten seconds so that the last text
// can be read.
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: clip_burst COUNT MILLISECONDS\n");
    return 2;
  }
  const int count = std::atoi(argv[1]);
  QImage picture(16, 16, QImage::Format_RGB32);
  picture.fill(Qt::red);
  int i = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    QClipboard* cb = QGuiApplication::clipboard();
    if (i % 10 == 3 && i != count - 1)
      cb->setImage(picture);
    else if (i % 10 == 7 && i != count - 1)
      cb->setText(QString());
    else
      cb->setText(QStringLiteral("Text number %1, copied in a hurry.").arg(i));
    if (++i == count / 2) std::printf("half\n");
    if (i == count) {
      timer.stop();
      std::printf("done\n");
      QTimer::singleShot(10000, &app, &QApplication::quit);
    }
    std::fflush(stdout);
  });
  timer.start(std::atoi(argv[2]));
  return app.exec();
}
