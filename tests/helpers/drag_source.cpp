// A program that drags files, as a file manager does, for the desktop tests:
//
//   drag_source X Y FILE...
//
// shows a small window at X,Y (screen coordinates) and prints "ready" once it
// is on screen. A left press on it starts a drag of the files (text/uri-list,
// in the order given); when the drag ends it prints "dropped" or "refused" and
// exits ten seconds later (the target reads the names from it after the drop). Drive it with xdotool: mousemove onto
// it, mousedown 1, mousemove in steps to the target, mouseup 1.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

class Source : public QWidget {
 public:
  explicit Source(QByteArray uriList) : uriList_(std::move(uriList)) {}

 protected:
  void showEvent(QShowEvent*) override {
    QTimer::singleShot(100, this, [] {
      std::printf("ready\n");
      std::fflush(stdout);
    });
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setData(QStringLiteral("text/uri-list"), uriList_);
    drag->setMimeData(data);
    const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
    std::printf("%s\n", action == Qt::IgnoreAction ? "refused" : "dropped");
    std::fflush(stdout);
    // The target fetches the names after the drop: stay until it has them.
    QTimer::singleShot(10000, qApp, &QApplication::quit);
  }

 private:
  QByteArray uriList_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: drag_source X Y FILE...\n");
    return 2;
  }
  // As a file manager offers them: every byte of a name percent-encoded, so a
  // name that is not UTF-8 goes as it is.
  QByteArray uriList;
  for (int i = 3; i < argc; ++i) uriList += "file://" + QByteArray(argv[i]).toPercentEncoding("/") + "\r\n";
  Source source(uriList);
  source.setWindowTitle("drag source");
  source.setGeometry(std::atoi(argv[1]), std::atoi(argv[2]), 120, 80);
  source.show();
  // Never hang a test: give up after a minute.
  QTimer::singleShot(60000, &app, [] { QApplication::exit(3); });
  return app.exec();
}
