#pragma once
// The single-item page: one data item full size with zoom, "Previous"/"Next" within its group, a
// way back to the tiles and, on the data page, the transform panel and "Select"/"Deselect" to hold
// or release the item as a test image. The image arrives from the session's shared provider; only
// the item asked for last is shown. GUI thread only.

#include <string>

#include "iasyncimageconsumer.h"
#include "itransformreceptor.h"
#include "xalwidget.h"

class QLabel;
class QPushButton;
class DataGraphicsView;
class TransformFrame;
class XalSession;

class PageIndividualData : public XalWidget, public ITransformReceptor, public IAsyncImageConsumer
{
    Q_OBJECT
public:
    PageIndividualData(XalSession* session, QWidget* parent, bool withTransform);
    ~PageIndividualData() override;

    void updateData(std::string const& dataId) override;
    void consumeImage(const QString& id, QImage image) override;
    // The item's picture cannot be read: the view is emptied and the caption tells why.
    void consumeRefusal(const QString& id, const QString& message) override;
    void updateSelectButton();
    void setEnableRect(bool on);
    bool getEnableRect() const;

    // For tests and screenshots.
    const std::string& getCurrentDataId() const { return currentDataId; }
    DataGraphicsView* getView() const { return view; }
    TransformFrame* getTransformFrame() const { return transform; }
    QPushButton* previousButton() const { return previous; }
    QPushButton* nextButton() const { return next; }
    QPushButton* selectButton() const { return select; }
    QLabel* captionLabel() const { return caption; }
    QLabel* scaleAndCropLabel() const { return scaleAndCrop; }
    /// Says that no root was found in the image (hidden otherwise).
    QLabel* noRootLabel() const { return noRoot; }

    // The item's metric scale and cropping rectangle, as stored: "Scale: 100 px/cm; crop: 300 x
    // 200 px at (10, 20)", or "Scale: none (values in px); crop: whole image".
    void showScaleAndCrop();

signals:
    void individualViewExit(std::string dataId);
    void scrollRight(std::string dataId);
    void scrollLeft(std::string dataId);
    void dataHold(std::string dataId);
    void dataUnhold(std::string dataId);

public slots:
    void setData(std::string dataId, bool leftSibling, bool rightSibling);
    void handleScrollRight();
    void handleScrollLeft();
    void doIndividualViewExit();
    void selectChange();
    // Pictures changed on disk (a photograph replaced): the item shown is read again; a result
    // of that photograph that was dropped gives way to the photograph itself.
    void handlePicturesChanged(const QStringList& ids);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::string currentDataId;
    std::string currentFamilyId;
    std::string requestedId; // the image asked for last; other deliveries are dropped
    QPushButton* zoomIn = nullptr;
    QPushButton* zoomOut = nullptr;
    QPushButton* back = nullptr;
    QLabel* caption = nullptr;
    QLabel* scaleAndCrop = nullptr;
    QLabel* noRoot = nullptr;
    QPushButton* next = nullptr;
    QPushButton* previous = nullptr;
    QPushButton* select = nullptr;
    DataGraphicsView* view = nullptr;
    TransformFrame* transform = nullptr;
};
