#include "exportnames.h"

#include "oxphelper.h"
#include "xalstrings.h"

namespace PageExportNS {

QString exportBaseFolder(const std::string& projectFile)
{
    const QString projectFolder = fromKernel(Orvex::Kernel::OxHelper::extractPath(projectFile));
    const int cut = qMax(projectFolder.lastIndexOf(u'/'), projectFolder.lastIndexOf(u'\\'));
    return projectFolder.left(cut + 1);
}

QString exportFileName(const QString& typed, NumericalFormat format)
{
    const QString suffix = format == NumericalFormat::Csv ? QStringLiteral(".csv") : QStringLiteral(".xls");
    return typed.endsWith(suffix, Qt::CaseSensitive) ? typed : typed + suffix;
}

QString exportFolderName(const QString& typed)
{
    if (typed.endsWith(u'/') || typed.endsWith(u'\\'))
        return typed;
    return typed + u'/';
}

ExportSelection exportSelection(const ExportChoice& choice, const std::list<std::string>& numericalIds,
                                const std::list<std::string>& imageIds)
{
    ExportSelection selection;
    if (choice.allData) {
        selection.numerical = true;
        selection.images = true;
    } else {
        selection.numerical = choice.numerical;
        if (selection.numerical)
            selection.types = numericalIds;
        selection.images = choice.images;
        if (selection.images)
            selection.types = imageIds;
    }
    selection.types.insert(selection.types.end(), choice.checkedFeatures.begin(), choice.checkedFeatures.end());
    return selection;
}

bool copiesImages(const ExportSelection& selection)
{
    return selection.images || !selection.types.empty();
}

} // namespace PageExportNS
