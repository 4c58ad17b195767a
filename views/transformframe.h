#pragma once
// The transform panel beside the image on the data page's single-item page: pick an image
// transform (cropping and the metric scale among them), edit its parameters, preview it on the
// current image and apply it to the current image, its group or all images. The crop rectangle
// drawn on the view and the cropping parameters are kept in step both ways. Finished runs arrive
// through the session's familyComputed; image results go to the receptor (the single-item page).
// GUI thread only. The session, the view and the receptor are not owned.

#include <QFrame>
#include <QRect>
#include <QString>
#include <cstddef>
#include <map>
#include <string>

class QComboBox;
class QLabel;
class QPushButton;
class DataGraphicsView;
class ITransformReceptor;
class ParametersTreeWidget;
class XalAlgorithmParameterInfo;
class XalSession;

class TransformFrame : public QFrame
{
    Q_OBJECT
public:
    TransformFrame(XalSession* session, DataGraphicsView* view, ITransformReceptor* receptor);

    void updateTransformsList();
    void setData(std::string dataId);
    // The page shows a new image (its size is in the "%metadata%" section): the sliders tied to
    // the image size take it, and the cropping rectangle is drawn on it.
    void imageShown();

    // For tests and screenshots.
    QComboBox* transformList() const { return list; }
    ParametersTreeWidget* parameterTree() const { return tree; }
    QPushButton* applyToCurrentButton() const { return applyCurrent; }
    QPushButton* applyToGroupButton() const { return applyGroup; }
    QPushButton* applyToAllButton() const { return applyAll; }
    const std::string& pendingRoadmapId() const { return pendingRoadmap; }
    const std::string& currentTransformId() const { return transformId; }

    // The family's stored metric scale in pixels per centimetre; 0 when it has none.
    static double familyScale(XalSession* session, const std::string& familyId);
    // "100 px/cm": the scale as its value is shown everywhere (OxHelper::valueText, ten
    // significant digits), so 1000 px over 3 cm reads "333.3333333 px/cm".
    static QString scaleText(double pixelsPerCentimetre);
    // "300 x 200 px at (10, 20)"; "whole image" for a rectangle without width or height.
    static QString cropText(const QRect& rect);

public slots:
    void handleTransformChanged(int index);
    void handleParameterChanged(std::string algorithmId, std::string parameterId);
    void handleFamilyComputed(const QString& roadmapId, const QString& familyId);
    void handleApply2This();
    void handleApply2Group();
    void handleApply2All();
    void handleCroppingRectUpdated();
    // The user typed or slid the metric scale: the line drawn takes that length.
    void handleMetricScaleEdited(int pixels);

private:
    enum class ApplyScope { Current, Group, All };
    void apply(ApplyScope scope);
    // Why the rescaling transform has nothing to work on in this scope (it rescales measured
    // values, and is applied to images); empty when it may run.
    QString rescalingRefusal(ApplyScope scope) const;
    // The kind of the transform chosen: the metric-scale and cropping panels draw on the image.
    bool isScaleTransform() const { return transformId.find("setscale") != std::string::npos; }
    bool isCropTransform() const { return transformId.find("cropping") != std::string::npos; }
    void updatePreview();
    // The view in hand-drag mode without crop and scale editing.
    void releaseView();
    void showOnView(int left, int top, int width, int height);
    XalAlgorithmParameterInfo* parameterInfo(const char* id) const;
    // The value text of a parameter of the current transform; empty when it has none.
    QString scaleParameter(const char* id) const;
    // The current family's stored metric scale in pixels per centimetre; 0 when it has none.
    double storedScale();
    // Puts the current family's stored scale (or the default) into "metric_scale".
    void showStoredScale();
    // Puts the current family's stored cropping rectangle into the cropping parameters; without
    // one (or with the empty one every imported image has), their defaults: the whole image.
    void showStoredCrop();
    // Puts the current family's stored scale or crop into the open panel's parameters and shows
    // the panel's line or rectangle on the view.
    void showStoredValues();
    // The rectangle of the cropping parameters on the view, quietly; none when they keep the
    // whole image. Unless `evenIfShown`, only when the view shows another rectangle.
    void showCropParameters(bool evenIfShown);
    // A scale line of that many pixels on the view: where the line drawn is, in its direction,
    // with keepPlace; otherwise horizontal across the image's middle. 0 removes the line.
    void drawScaleLine(int pixels, bool keepPlace);

    // What an apply started, told on the status line once all its families are computed.
    struct AppliedTransform
    {
        std::string ticket;
        ApplyScope scope = ApplyScope::Current;
        QString what;  // "Scale 100 px/cm", "Crop 300 x 200 px at (10, 20)", the transform's name
        QString where; // the image's label ("exp1/plate1/B_osr_0091.jpg"), the group's name
        // A group's images by the folder part of their labels ("exp1/plate2" -> 3).
        std::map<QString, std::size_t> folders;
        std::size_t families = 0;
        std::size_t computed = 0;
    };
    // The status line's text for the transform about to be applied (before "set on ...").
    QString appliedWhat() const;
    // Says on the status line what the apply did, on how many images (those that had it already
    // kept it: nothing changed on them), where it failed, and whether values went with it.
    void tellApplied(const AppliedTransform& done);

    AppliedTransform applied;
    std::string currentDataId;
    std::string currentFamilyId;
    std::string transformId;
    std::string pendingRoadmap;
    bool constructed = false;
    bool followParameters = true;
    XalSession* session;
    DataGraphicsView* view;
    ITransformReceptor* receptor;
    QLabel* caption = nullptr;
    QComboBox* list = nullptr;
    ParametersTreeWidget* tree = nullptr;
    QPushButton* applyCurrent = nullptr;
    QPushButton* applyGroup = nullptr;
    QPushButton* applyAll = nullptr;
};
