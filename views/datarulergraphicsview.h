#pragma once
// A horizontal strip of the thumbnails of the held (tracked) data items of the open project. A
// click on a thumbnail reports its id and the mouse button. While it holds no thumbnail it
// collapses to no height (when built to). It is rebuilt on every show and on trackedListUpdated.
// GUI thread only. Thumbnails come from the session's shared provider; the ruler drops its
// requests before it is destroyed or rebuilt.

#include <QGraphicsView>
#include <QPointer>
#include <QImage>
#include <QString>

#include <map>
#include <memory>
#include <set>

#include "iasyncimageconsumer.h"

class IAsyncImageProvider;
class QGraphicsPixmapItem;
class QGraphicsScene;
class XalSession;

class DataRulerGraphicsView : public QGraphicsView, public IAsyncImageConsumer
{
    Q_OBJECT
public:
    explicit DataRulerGraphicsView(XalSession* session, bool collapseWhenEmpty = true, QWidget* parent = nullptr);
    ~DataRulerGraphicsView() override;

    // Adds, or replaces, the thumbnail of a held item asked for since the last rebuild.
    void consumeImage(const QString& id, QImage image) override;
    void removeTile(const QString& id);

    // The thumbnails shown, by data id.
    const std::map<QString, QGraphicsPixmapItem*>& getTiles() const { return tiles; }
    int getStripHeight() const { return stripHeight; }

signals:
    void tileClicked(QString tileId, Qt::MouseButton button);

public slots:
    // Empties the strip and asks for the thumbnail of every held item of the open project.
    void trackedListUpdated();

protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // Height of the widget for a strip of thumbnails: the thumbnails, the scroll bar and the frame.
    int shownHeight() const;
    void setStripVisible(bool visible);
    void dropRequests();

    XalSession* session;
    bool collapseWhenEmpty;
    int xCursor = 0;
    int stripHeight = 100;
    std::map<QString, QGraphicsPixmapItem*> tiles;
    std::set<QString> requested;           // ids asked for since the last rebuild
    IAsyncImageProvider* asked = nullptr;  // the provider they were asked from
    // Watches `asked` when it is a Qt object (the session's providers are): a provider that went
    // away (its layout manager was replaced) has no requests left to cancel.
    QPointer<QObject> askedObject;
    bool askedIsObject = false;
    std::unique_ptr<QGraphicsScene> ownScene;
};
