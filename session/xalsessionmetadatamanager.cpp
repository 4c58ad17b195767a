/*
 * Fills the session's feature and algorithm tables in three passes, which obtainMetadata runs in
 * order. First, the kernel's registries create one feature node per output type and one algorithm
 * node per producer or transform. Next, the XML files only fill in nodes that already exist. Last,
 * each program-owned default is compared with the alternatives that other libraries offer. The
 * parsers work downwards over one QXmlStreamReader: each level returns at its own end tag or stops
 * once the reader holds an error. Problems collect in startupWarnings, which warningsBoxText and
 * reportWarnings turn into one dialog box; currentFile ties each message to the file being read.
 */
#include "xalsessionmetadatamanager.h"

#include <map>

#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

#include "oxpalgorithmmanager.h"
#include "oxpconfiguration.h"
#include "oxpprocessingcore.h"
#include "xalalgorithmparameterinfo.h"
#include "xalalgorithmtreenode.h"
#include "xaldialogs.h"
#include "xalfeaturetreenode.h"
#include "xalsession.h"
#include "xalstrings.h"

using Orvex::LogLevel;

namespace {

// A new algorithm node as the kernel registers it: the id as its screen name, nothing else yet.
XalAlgorithmTreeNode* newAlgorithmNode(const std::string& id)
{
    // The caller stores the pointer in the session's algorithmNodes map. Other fields keep their
    // defaults until obtainMetadataFromCore or an info file sets them.
    auto* node = new XalAlgorithmTreeNode();
    node->id = id;
    // The id doubles as the label until an info file's screen_name replaces it.
    node->screenName = fromKernel(id);
    return node;
}

// The next token; true when it may be handled, false when the reader failed on it (its own error
// stands) or raised `unexpected` for a token of a kind that no loop handles.
bool nextToken(QXmlStreamReader& reader, const char* unexpected)
{
    reader.readNext();
    // Errors the reader found itself, such as a premature end, are left as they are rather than
    // overwritten by `unexpected`.
    if (reader.hasError())
        return false;
    // Characters covers the whitespace between elements, and comments are allowed. Processing
    // instructions, DTDs and entity references raise `unexpected`; since atEnd() is then true,
    // every enclosing loop stops as well.
    switch (reader.tokenType()) {
    case QXmlStreamReader::StartElement:
    case QXmlStreamReader::EndElement:
    case QXmlStreamReader::EndDocument:
    case QXmlStreamReader::Characters:
    case QXmlStreamReader::Comment:
        return true;
    default:
        reader.raiseError(QString::fromLatin1(unexpected));
        return false;
    }
}

// Only the local name is compared, with no namespace check; the loops use this to return at their
// own closing tag.
bool isEndOf(const QXmlStreamReader& reader, QLatin1String name)
{
    return reader.tokenType() == QXmlStreamReader::EndElement && reader.name() == name;
}

} // namespace

void XalSessionMetadataManager::obtainMetadata(XalSession* owner)
{
    // The session has to be kept first, because every later step reaches the kernel and the node
    // tables through it.
    session = owner;
    // The kernel pass has to run first, because the XML pass never creates nodes; an id it cannot
    // find is only logged.
    obtainMetadataFromCore();
    obtainMetadataFromXml(QStringLiteral("info/"));
    // This runs after the XML pass so that the notes use the screen names the info files gave.
    noteAlternativeProducers();
}

void XalSessionMetadataManager::noteAlternativeProducers()
{
    Orvex::Kernel::OxAlgorithmManager* manager = session->getAlgorithmManager();
    // With no algorithm manager, nothing is noted.
    if (!manager)
        return;
    // Per lab algorithm, the program's own traits it also produces, by their screen names.
    std::map<std::string, QStringList> traitsOf;
    // Per lab algorithm, the screen names of the program-owned defaults it competes with. The
    // contains() check below keeps each name once, even when one own algorithm is the default for
    // several of its traits.
    std::map<std::string, QStringList> ownOf;
    for (const std::string& type : manager->getOutputs()) {
        const std::string byDefault = manager->getDefaultProducer(type);
        // Only types whose default producer belongs to the program are considered; a type that
        // defaults to a lab algorithm is not noted.
        if (!manager->isOwnAlgorithm(byDefault))
            continue;
        const XalFeatureTreeNode* feature = session->getFeatureTreeNode(type);
        // Falls back to the kernel id when there is no feature node or no info file named it.
        const QString trait = feature && !feature->screenName.isEmpty() ? feature->screenName : fromKernel(type);
        for (const std::string& producer : manager->getProducers(type)) {
            if (manager->isOwnAlgorithm(producer))
                continue;
            traitsOf[producer] << QStringLiteral("\"%1\"").arg(trait);
            const XalAlgorithmTreeNode* own = session->getAlgorithmTreeNode(byDefault);
            const QString ownName = own && !own->screenName.isEmpty() ? own->screenName : fromKernel(byDefault);
            if (!ownOf[producer].contains(ownName))
                ownOf[producer] << ownName;
        }
    }
    // std::map iterates in producer id order, so the notes come out sorted by id. For example, a
    // producer with traits "Area" and "Perimeter" yields `"Area", "Perimeter", traits of the
    // program's own`.
    for (const auto& entry : traitsOf) {
        const bool one = entry.second.size() == 1;
        const QString traits = entry.second.join(QStringLiteral(", "))
                               + (one ? QStringLiteral(", a trait of the program's own")
                                      : QStringLiteral(", traits of the program's own"));
        startupWarnings << QStringLiteral("%1: its algorithm [%2] also produces %3; the program's own algorithm (%4) "
                                          "stays the default, and \"Choose algorithm\" on the algorithms page "
                                          "offers both")
                               .arg(fromKernel(manager->getLibraryFile(entry.first)), fromKernel(entry.first), traits,
                                    ownOf[entry.first].join(QStringLiteral(", ")));
        // Logged at info level rather than through warn(), but the note has already been added to
        // startupWarnings, so it still reaches the box.
        session->logSession(LogLevel::LLINFO, "%s", startupWarnings.last().toUtf8().constData());
    }
}

void XalSessionMetadataManager::obtainMetadataFromCore()
{
    Orvex::Kernel::OxAlgorithmManager* manager = session->getAlgorithmManager();
    // Without a manager, no nodes are made, and every id in the info files will be reported as
    // unknown.
    if (!manager)
        return;
    // These go in before anything else, so library problems open the warnings box.
    for (const Orvex::Kernel::OxLibraryProblem& problem : manager->getLibraryProblems())
        startupWarnings << fromKernel(problem.library) + QStringLiteral(": ") + fromKernel(problem.reason);
    // A reference to the session's map, so that operator[] below inserts new entries straight into
    // it (as null until filled).
    auto& algorithms = session->algorithmNodes;
    for (const std::string& type : manager->getOutputs()) {
        auto* feature = new XalFeatureTreeNode(type, fromKernel(type), true);
        // The type's default producer first (the program's own for its own traits), then the
        // alternatives in name order: what the feature computes with when nobody chose.
        std::list<std::string> producers = manager->getProducers(type);
        // For example, producers {A, B, C} with default B become {B, A, C}. With an empty default
        // the list is left as it is, and no empty id is pushed.
        const std::string byDefault = manager->getDefaultProducer(type);
        producers.remove(byDefault);
        if (!byDefault.empty())
            producers.push_front(byDefault);
        feature->setProducers(producers);
        // An empty parent id places the feature at the top level.
        session->addFeatureTreeNodeChild(std::string(), feature);
        for (const std::string& producer : feature->getProducers()) {
            // An algorithm that produces several types gets one node; its inputs and outputs are
            // simply assigned again for each type.
            XalAlgorithmTreeNode*& node = algorithms[producer];
            if (!node)
                node = newAlgorithmNode(producer);
            node->inputs = manager->getAlgorithmInputs(producer);
            node->outputs = manager->getAlgorithmOutputs(producer);
        }
    }
    // Transforms get a node even when they produce no listed type. Their inputs come only from the
    // `input` elements in the info files.
    for (const std::string& transform : manager->getAllTransforms()) {
        XalAlgorithmTreeNode*& node = algorithms[transform];
        if (!node)
            node = newAlgorithmNode(transform);
    }
}

void XalSessionMetadataManager::obtainMetadataFromXml(const QString& folder)
{
    // A relative folder belongs to the start folder (the kernel may have moved the working
    // directory since).
    const QString base = QDir::isRelativePath(folder) ? session->getExecPath() + folder : folder;
    // System entries too (named pipes, sockets, links to nothing): each is told, none is opened.
    const QFileInfoList entries = QDir(base).entryInfoList(QStringList{QStringLiteral("*.xml")},
                                                           QDir::AllEntries | QDir::System,
                                                           QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        // The name is built from the folder as it was given, not the absolute path, so messages
        // show it as the user would list it.
        currentFile = folder + entry.fileName();
        // Only a regular file (or a link to one) is opened: reading a named pipe would hold the
        // start-up for good.
        if (!entry.isFile()) {
            // The fallback text, used when the entry is neither a folder nor a link to nothing.
            QString what = QStringLiteral("no regular file (a named pipe, a socket or a device, or a link to one)");
            // isDir() follows links, so a link to a folder is reported as a folder. Only a link
            // whose target is missing reaches the next test.
            if (entry.isDir())
                what = QStringLiteral("a folder");
            else if (entry.isSymLink() && !entry.exists())
                what = QStringLiteral("a link to nothing");
            warn(QStringLiteral("%1: it is %2, not an info file, so it is not read. Remove it from the info folder.")
                     .arg(currentFile, what));
            continue;
        }
        QFile file(entry.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly)) {
            warn(QStringLiteral("%1: it cannot be read (%2), so the names and parameters it gives are missing. Let "
                                "the program read it, or remove it from the info folder.")
                     .arg(currentFile, file.errorString()));
            continue;
        }
        // The scan skips everything before the first `xal_meta_data` start element, at any depth.
        // A well-formed file without one adds nothing and gives no warning.
        QXmlStreamReader reader(&file);
        bool found = false;
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isStartElement() && reader.name() == QLatin1String("xal_meta_data")) {
                found = true;
                break;
            }
        }
        if (found)
            parseXalMetaDataFile(reader);
        // The error comes either from the reader's own XML checks or from one raised by the
        // parsers below. In both cases the scan of this file has already stopped.
        if (reader.hasError()) {
            session->logSession(LogLevel::LLERROR, "Error parsing metadata file %s: %s, at line %d, column %d",
                                currentFile.toUtf8().constData(), reader.errorString().toUtf8().constData(),
                                static_cast<int>(reader.lineNumber()), static_cast<int>(reader.columnNumber()));
            // What it set before the error is in use; the rest is not, and the user is told.
            QString reason = reader.errorString();
            // The message is put in parentheses, so its full stop is removed; for example,
            // "Premature end of document." is shown as "(Premature end of document)".
            if (reason.endsWith(QLatin1Char('.')))
                reason.chop(1);
            // This is added directly rather than through warn(), because the error-level log line
            // above already records it.
            startupWarnings << QStringLiteral("%1: it is broken at line %2, column %3 (%4), so what follows there "
                                              "is not used. Mend the file (or put the one that came with the plug-in "
                                              "back) and start the program again.")
                                   .arg(currentFile)
                                   .arg(reader.lineNumber())
                                   .arg(reader.columnNumber())
                                   .arg(reason);
        }
        file.close();
    }
    // Calls made after the folder has been read carry no file name.
    currentFile.clear();
}

void XalSessionMetadataManager::parseXalMetaDataFile(QXmlStreamReader& reader)
{
    // Only reached once the scan has stopped on that element, but the check keeps the function
    // correct when it is called directly.
    if (!reader.isStartElement() || reader.name() != QLatin1String("xal_meta_data")) {
        reader.raiseError(QStringLiteral("Expected element '%1' as top level element, got (%2) instead")
                              .arg(QLatin1String("xal_meta_data"), reader.name().toString()));
        return;
    }
    // The sub-parsers return with the reader on their own end tag, so each start element seen here
    // is a direct child of the root. Any unknown child raises an error, and that ends the loop.
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        const QStringView name = reader.name();
        if (name == QLatin1String("xal_algorithm") || name == QLatin1String("xal_transform"))
            parseXalOperatorInfo(reader);
        else if (name == QLatin1String("xal_data_type"))
            parseXalDataTypeInfo(reader);
        else
            reader.raiseError(QStringLiteral("Unexpected token at the file level"));
    }
}

void XalSessionMetadataManager::parseXalOperatorInfo(QXmlStreamReader& reader)
{
    // The tag itself decides whether this is a transform, and it overrides whatever the node held
    // before.
    const bool isTransform = reader.name() == QLatin1String("xal_transform");
    if (!reader.isStartElement() || !(isTransform || reader.name() == QLatin1String("xal_algorithm"))) {
        reader.raiseError(QStringLiteral("Expected element '%1' as algorithm info level element, got (%2)")
                              .arg(QLatin1String("xal_algorithm"), reader.name().toString()));
        return;
    }
    // A missing id attribute gives an empty string, which is then looked up like any other id.
    const QString id = reader.attributes().value(QLatin1String("id")).toString();
    XalAlgorithmTreeNode* node = session->getAlgorithmTreeNode(toKernel(id));
    if (node)
        node->isTransform = isTransform;
    else
        reportUnknown(reader, isTransform ? "transform" : "algorithm", id);

    while (!reader.atEnd()) {
        if (!nextToken(reader, "Unexpected token in algorithm info"))
            break;
        if (isEndOf(reader, QLatin1String("xal_algorithm")) || isEndOf(reader, QLatin1String("xal_transform")))
            return;
        // Child elements the parser does not know are skipped, and so are their descendants, which
        // arrive as further tokens and match nothing.
        if (!reader.isStartElement() || !node)
            continue; // an unknown id's children are read through and ignored
        const QStringView name = reader.name();
        if (name == QLatin1String("description")) {
            // readElementText() consumes everything up to the matching end tag. When an element
            // appears twice, the last one wins.
            node->description = reader.readElementText().trimmed();
        } else if (name == QLatin1String("screen_name")) {
            node->screenName = reader.readElementText().trimmed();
        } else if (name == QLatin1String("url")) {
            node->url = reader.readElementText().trimmed();
        } else if (name == QLatin1String("parameter")) {
            // The attributes are copied before parseXalParameterValues moves the reader away from
            // this element. A missing attribute becomes an empty string.
            const QXmlStreamAttributes attributes = reader.attributes();
            auto* parameter = new XalAlgorithmParameterInfo();
            parameter->id = toKernel(attributes.value(QLatin1String("id")).toString());
            parameter->screenName = attributes.value(QLatin1String("screen_name")).toString();
            parameter->valueType = attributes.value(QLatin1String("value_type")).toString();
            parameter->category = attributes.value(QLatin1String("category")).toString();
            parameter->defaultValue = attributes.value(QLatin1String("default_value")).toString();
            if (attributes.hasAttribute(QLatin1String("tie")))
                parameter->tie = toKernel(attributes.value(QLatin1String("tie")).toString());
            // The current value starts at the default.
            parameter->value = parameter->defaultValue;
            parseXalParameterValues(reader, parameter);
            // The parameter is appended and its default stored even when reading its values
            // stopped on an error; the loop then ends because the reader is at its end.
            node->parameters.append(parameter);
            // The configuration is keyed by algorithm id and parameter id, and receives the
            // default whether or not any value elements follow.
            session->getConfiguration().setParameter<std::string>(node->id, parameter->id,
                                                                  toKernel(parameter->defaultValue));
        } else if (name == QLatin1String("input")) {
            // For algorithms, the kernel's inputs stand, so an `input` element is ignored there.
            if (node->isTransform)
                node->inputs.push_back(toKernel(reader.readElementText().trimmed()));
        }
    }
}

void XalSessionMetadataManager::parseXalDataTypeInfo(QXmlStreamReader& reader)
{
    if (!reader.isStartElement() || reader.name() != QLatin1String("xal_data_type")) {
        reader.raiseError(QStringLiteral("Expected element '%1' as data type info level element, got (%2)")
                              .arg(QLatin1String("xal_data_type"), reader.name().toString()));
        return;
    }
    // The id is lower-cased before the lookup, so "Area" and "area" find the same node.
    const QString id = reader.attributes().value(QLatin1String("id")).toString().toLower();
    XalFeatureTreeNode* node = session->getFeatureTreeNode(toKernel(id));
    if (!node)
        reportUnknown(reader, "data type", id);

    while (!reader.atEnd()) {
        if (!nextToken(reader, "Unexpected token in data type info"))
            break;
        if (isEndOf(reader, QLatin1String("xal_data_type")))
            return;
        if (!reader.isStartElement() || !node)
            continue;
        const QStringView name = reader.name();
        if (name == QLatin1String("description"))
            node->description = reader.readElementText().trimmed();
        else if (name == QLatin1String("screen_name"))
            node->screenName = reader.readElementText().trimmed();
        else if (name == QLatin1String("url"))
            node->url = reader.readElementText().trimmed();
        else if (name == QLatin1String("category"))
            node->category = knownCategory(reader.readElementText().trimmed());
    }
}

// For example, "Tech2D" finds the seed "tech2d": it warns and returns "tech2d". A new "Shape" is
// stored under "shape", and a later "SHAPE" then returns "Shape" with a warning.
QString XalSessionMetadataManager::knownCategory(const QString& category)
{
    if (categorySpellings.isEmpty()) {
        categorySpellings.insert(QStringLiteral("basic2d"), QStringLiteral("basic2d"));
        categorySpellings.insert(QStringLiteral("tech2d"), QStringLiteral("tech2d"));
    }
    // Blank categories are returned before the lookup, so they are never recorded as a spelling.
    if (category.isEmpty())
        return category;
    const QString key = category.toLower();
    const auto known = categorySpellings.constFind(key);
    if (known == categorySpellings.constEnd()) {
        categorySpellings.insert(key, category);
        return category;
    }
    if (known.value() != category)
        warn(QStringLiteral("%1: the category [%2] differs only in case from [%3]; it is taken as [%3]")
                 .arg(currentFile, category, known.value()));
    return known.value();
}

void XalSessionMetadataManager::warn(const QString& text)
{
    // Each note is both logged at warning level and kept for the box.
    session->logSession(LogLevel::LLWARNING, "%s", text.toUtf8().constData());
    startupWarnings << text;
}

XalImageBoxText XalSessionMetadataManager::warningsBoxText(const QStringList& warnings, const QString& logFile,
                                                          const QString& logProblem)
{
    // As the boxes that name images: the first notes in the order met, how many there are, and
    // every one whole in the details, so that the box never grows taller than the screen.
    XalImageBoxText box;
    const int count = static_cast<int>(warnings.size());
    box.text = count == 1 ? QStringLiteral("A plug-in or its info file needs attention:\n")
                          : QStringLiteral("Plug-ins or their info files need attention (%1 notes):\n").arg(count);
    // The box wraps its text at a fixed width, so its height follows the length of the text: the
    // notes named stop at kWarningsNamedInBox, or before their text passes kWarningsTextInBox.
    bool cut = false;
    int named = 0;
    int length = 0;
    // For example, with nine notes of 200 characters each, the length reaches 1200 after six
    // notes. The seventh would exceed the limit, so six are named and the text adds "... and 3
    // more: the details list all 9."
    for (; named < count && named < kWarningsNamedInBox; ++named) {
        const QString& line = warnings[named];
        const bool tooLong = line.size() > kLongestWarningInBox;
        // The note is cut to kLongestWarningInBox - 1 characters plus one ellipsis, so a shortened
        // note is exactly kLongestWarningInBox characters long.
        const QString shown = tooLong ? line.left(kLongestWarningInBox - 1) + QChar(0x2026) : line;
        // The first note is always shown, because the length check starts only with the second
        // one.
        if (named > 0 && length + shown.size() > kWarningsTextInBox)
            break;
        length += static_cast<int>(shown.size());
        cut = cut || tooLong;
        box.text += QStringLiteral("\n- ") + shown;
    }
    if (named < count)
        box.text += QStringLiteral("\n... and %1 more: the details list all %2.").arg(count - named).arg(count);
    else if (cut)
        box.text += QStringLiteral("\n... the details list every note in full.");
    // The details stay empty when every note appears whole in the text.
    if (named < count || cut) {
        for (const QString& line : warnings)
            box.details += (box.details.isEmpty() ? QStringLiteral("- ") : QStringLiteral("\n- ")) + line;
    }
    if (logProblem.isEmpty())
        box.text += QStringLiteral("\n\nEverything else works as usual. The log (%1) tells more.").arg(logFile);
    else
        box.text += QStringLiteral("\n\nEverything else works as usual. No log could be written (%1: %2).")
                        .arg(logFile, logProblem);
    return box;
}

void XalSessionMetadataManager::reportWarnings()
{
    // When there are no warnings, no box is shown.
    if (startupWarnings.isEmpty())
        return;
    const XalImageBoxText box = warningsBoxText(startupWarnings, session->logFilePath(), session->logFileProblem());
    // The box is opened with no parent widget, so it is not tied to any window.
    session->dialogs().withDetails(nullptr, QMessageBox::Warning, QStringLiteral("Plug-ins"), box.text, box.details,
                                   QMessageBox::Ok);
}

void XalSessionMetadataManager::parseXalParameterValues(QXmlStreamReader& reader, XalAlgorithmParameterInfo* parameter)
{
    if (!reader.isStartElement() || reader.name() != QLatin1String("parameter")) {
        reader.raiseError(QStringLiteral("Expected element '%1' as top level element of parameters list")
                              .arg(QLatin1String("parameter")));
        return;
    }
    while (!reader.atEnd()) {
        if (!nextToken(reader, "Unexpected token parameters"))
            break;
        if (isEndOf(reader, QLatin1String("parameter")))
            return;
        if (!reader.isStartElement())
            continue;
        // Value texts keep their file order. With a null parameter they are still read, so the
        // reader moves past them.
        if (reader.name() == QLatin1String("value")) {
            const QString text = reader.readElementText().trimmed();
            if (parameter)
                parameter->values.append(text);
        } else {
            // Any other child raises an error, which ends this loop and those of all the callers.
            reader.raiseError(QStringLiteral("Invalid element %1 in parameters list").arg(reader.name().toString()));
        }
    }
}

void XalSessionMetadataManager::reportUnknown(QXmlStreamReader& reader, const char* kind, const QString& id)
{
    // The line number is the start tag's, because the reader has not moved on when this is called.
    session->logSession(LogLevel::LLERROR, "Metadata file %s, line %d: no plug-in has the %s [%s]; it is skipped",
                        currentFile.toUtf8().constData(), static_cast<int>(reader.lineNumber()), kind,
                        id.toUtf8().constData());
}
