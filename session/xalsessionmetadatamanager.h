#pragma once
// Builds the session's feature and algorithm tables at start-up: first from the kernel's
// registries (what the loaded plug-ins declare), then from the metadata files in "info/" (labels,
// descriptions, links, categories, parameters). Parameter defaults go into the runtime's current
// configuration. Used once, on the stack, in the GUI thread.
//
// Metadata file (any "*.xml" in the folder, read in name order ignoring case):
//   <xal_meta_data>
//     <xal_algorithm id="..."> or <xal_transform id="...">
//       <screen_name/> <description/> <url/> <input/> (transforms only, repeatable)
//       <parameter id="" screen_name="" value_type="int|float|bool|range" category=""
//                  default_value="" [tie=""]> <value/>... </parameter>
//     </xal_algorithm>
//     <xal_data_type id="..."> <screen_name/> <description/> <url/> <category/> </xal_data_type>
//   </xal_meta_data>
// A broken file is logged (file, reader error, line and column) and the rest of it is skipped;
// what it set before the error stays, and the other files still load. An entry that is no regular
// file (a folder, a named pipe) is not opened, and one that cannot be read is passed over.
//
// Categories match without case: a category that differs only in case from one met before (or
// from "basic2d" / "tech2d") is taken in the first spelling, with a warning naming the file and
// the word. Such warnings, the broken, unread and passed-over info files, and the kernel's plug-in
// library problems (a library skipped or used only in part) are told to the user once, in one
// box, by reportWarnings().

#include <QHash>
#include <QString>
#include <QStringList>

#include "xaldialogs.h"

class QXmlStreamReader;
class XalSession;
class XalAlgorithmParameterInfo;

class XalSessionMetadataManager
{
public:
    // Keeps the session, then reads the kernel's registries and the folder "info/" (taken
    // relative to the session's start folder).
    void obtainMetadata(XalSession* session);
    void obtainMetadataFromCore();
    void obtainMetadataFromXml(const QString& folder);
    // Notes, for the start-up box, every algorithm of a lab's library that also produces one of
    // the program's own traits: it is offered as an alternative, the program's own stays the
    // default. Run after the info files, so that traits and algorithms go by their screen names.
    void noteAlternativeProducers();

    void parseXalMetaDataFile(QXmlStreamReader& reader);
    void parseXalOperatorInfo(QXmlStreamReader& reader);
    void parseXalDataTypeInfo(QXmlStreamReader& reader);
    void parseXalParameterValues(QXmlStreamReader& reader, XalAlgorithmParameterInfo* parameter);

    // What the user should know about the plug-ins and their info files, one line each.
    const QStringList& warnings() const { return startupWarnings; }
    // Shows the warnings in one box (nothing when there are none): the first ones in the order
    // met (at most kWarningsNamedInBox, and no more than kWarningsTextInBox characters of them
    // after the first; a note longer than kLongestWarningInBox cut there), how many there are,
    // and, when the text does not hold them all whole, every one in the box's details.
    void reportWarnings();
    static constexpr int kWarningsNamedInBox = 8;
    static constexpr int kLongestWarningInBox = 360;
    static constexpr int kWarningsTextInBox = 1200;
    // The text and details of that box; `logFile` is the log's path, `logProblem` why it could not
    // be written (empty when it is).
    static XalImageBoxText warningsBoxText(const QStringList& warnings, const QString& logFile,
                                           const QString& logProblem = QString());

private:
    // A category as the files first spelled it (the fixed groups' ids to begin with); warns when
    // `category` differs from that spelling only in case.
    QString knownCategory(const QString& category);
    void warn(const QString& text);

    // Logs that the file being read names an algorithm, transform or data type no plug-in has.
    void reportUnknown(QXmlStreamReader& reader, const char* kind, const QString& id);

    XalSession* session = nullptr;
    QString currentFile; // the file being read, as listed (for the log)
    QHash<QString, QString> categorySpellings; // lower-cased category -> first spelling
    QStringList startupWarnings;
};
