// Performing one job: every step of the roadmap on one family, each step isolated so that a
// failing step is logged and the next one runs.

#include "oxpprocessingcore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "loglevel.h"
#include "oxerror.h"
#include "oxpalgorithm.h"
#include "oxpalgorithmmanager.h"
#include "oxpconfiguration.h"
#include "oxpconfigurationmanager.h"
#include "oxpdatafactory.h"
#include "oxpdatawrapper.h"
#include "oxphelper.h"
#include "oxplogger.h"
#include "oxpproject.h"
#include "oxpserializationinfo.h"
#include "xaltransformation.h"

namespace Orvex {
namespace Kernel {

namespace {

typedef std::shared_ptr<OxDataWrapper<void>> DataPtr;

/// Thrown inside a step when the aggregate rule ends the whole job.
struct JobEnded {};

/// Thrown inside a step whose input is missing after an earlier step of the job failed on the
/// image (and so did not make it): that failure is the image's, told once; this step is only
/// logged as not run.
struct InputMissingAfterFailure {
    std::string type;
};

/// Thrown inside a step when an input of the step could not be loaded: `text` is the step's own
/// complaint (logged), `reason` why the load failed (what the user is told).
struct InputNotLoaded {
    std::string text;
    std::string reason;
};

/// Deletes an operator made by the algorithm manager; a throwing destructor is reported to the
/// caller through `failed`, with `isMessage` true when it threw a message (in `text`); any other
/// exception leaves its what() in `text` when it has one (empty otherwise).
template <typename Op>
void deleteOperator(Op* op, bool& failed, bool& isMessage, std::string& text)
{
    failed = false;
    isMessage = false;
    try {
        delete op;
    } catch (...) {
        failed = true;
        currentErrorText(text, &isMessage);
    }
}

/// A transform made for one use inside a job (aggregates, rescaling); deleted on every exit.
struct TransformHolder {
    XalTransform* op = nullptr;
    explicit TransformHolder(XalTransform* t) : op(t) {}
    ~TransformHolder()
    {
        try {
            delete op;
        } catch (...) {
            std::string ignored;
            currentErrorText(ignored);
        }
    }
    TransformHolder(TransformHolder const&) = delete;
    TransformHolder& operator=(TransformHolder const&) = delete;
};

/// Whether a parameter value recorded in a result's history is the value `current` that the
/// configuration holds now. Plug-ins record the value as they read it: a number in their own
/// notation (12 for 12.0, 1.5 for 1.50), a choice in their own letter case.
bool sameParameterValue(std::string const& recorded, std::string const& current)
{
    if (recorded == current)
        return true;
    double a = 0, b = 0;
    if (OxHelper::readNumber(recorded, a) && OxHelper::readNumber(current, b))
        return a == b || std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b));
    return OxHelper::sameWithoutCase(recorded, current);
}

/// Whether the preview datum `id` is what running `algorithm` now would make: made by that
/// algorithm, from the inputs the job would give it now (the data set's), with the parameter
/// values the job's configuration holds now for it, and from nothing that was replaced since.
/// Its header's history tells what it was made from; a datum that does not tell (a rescaled
/// value keeps the scaling's history) is made again.
bool previewIsCurrent(OxProject* project, std::string const& id, OxAlgorithm& algorithm,
    DataSetWrapper const& dataSet, OxConfiguration const& configuration)
{
    // A copy: the header is the project's, and other threads change it.
    XalDataHeader const header = project->copyHeader(id);
    std::map<std::string, std::string> const& properties = header.properties;
    if (properties.empty())
        return false;
    auto property = [&](std::string const& key) {
        auto it = properties.find(key);
        return it == properties.end() ? std::string() : it->second;
    };
    std::string const name = algorithm.getName();
    if (property("history:algorithm_name") != name)
        return false;

    std::string const inputs = kHistoryInputsPrefix;
    for (std::string const& key : algorithm.getRequiredInputKeys()) {
        auto entry = dataSet.idsByType.find(key);
        std::string const now = entry == dataSet.idsByType.end() ? std::string() : entry->second;
        if (now.empty() || property(inputs + key) != now)
            return false;
    }
    for (auto it = properties.lower_bound(inputs);
         it != properties.end() && it->first.compare(0, inputs.size(), inputs) == 0; ++it) {
        if (project->copyHeader(it->second).isArchived())
            return false; // made from a datum that was replaced since
    }

    std::string const parameters = "history:parameters:";
    for (auto it = properties.lower_bound(parameters);
         it != properties.end() && it->first.compare(0, parameters.size(), parameters) == 0; ++it) {
        std::string const key = it->first.substr(parameters.size());
        std::string const now = OxHelper::trimmed(configuration.getParameterString(name, key, true));
        // A parameter the configuration does not hold took the plug-in's default: whether the
        // recorded value was that default cannot be told.
        if (now.empty() || !sameParameterValue(it->second, now))
            return false;
    }
    return true;
}

} // namespace

void OxProcessingCore::supplyRequiredInputs(OxAlgorithm* algorithm, OxProcessingCoreJob* job,
    std::shared_ptr<DataSetWrapper> dataSet)
{
    std::list<std::string> keys = algorithm->getRequiredInputKeys();
    for (std::string const& key : keys) {
        std::string id = dataSet->idsByType[key];
        if (id.empty() && job->stepFailed)
            throw InputMissingAfterFailure{key};
        DataPtr object;
        if (!id.empty())
            object = job->project->getDataWrapper(id, false);
        try {
            algorithm->setRequiredInput(object);
        } catch (...) {
            // An input whose load failed: the user is told why it failed.
            std::string const reason = object || id.empty() ? std::string() : job->project->getLoadError(id);
            if (reason.empty())
                throw;
            std::string text;
            if (!currentErrorText(text))
                text = "Input could not be supplied";
            throw InputNotLoaded{text, reason};
        }
    }
}

bool OxProcessingCore::applyAggregateRule(OxProcessingCoreJob* job, std::shared_ptr<DataSetWrapper> const& dataSet)
{
    OxProject* project = job->project;
    std::string rawId = project->getProperDataFromFamily(job->familyId, "rawimage", dr_prod);
    std::shared_ptr<XalDataHeader> rawHeader;
    if (!rawId.empty())
        rawHeader = project->getHeader(rawId, false);
    if (!rawHeader)
        return false;
    std::string sequence = rawHeader->getProperty<std::string>("metadata:sequence");

    std::string maxId = project->getProperDataFromFamily(sequence, "aggregatemaximage", dr_prod);
    std::string minId = project->getProperDataFromFamily(sequence, "aggregateminimage", dr_prod);

    // Both must be there: a job that is building them stores the maximum before the minimum.
    if (maxId.empty() || minId.empty()) {
        // One job at a time builds a sequence's aggregates; the others find them afterwards.
        std::lock_guard<std::mutex> building(aggregateMutex);
        maxId = project->getProperDataFromFamily(sequence, "aggregatemaximage", dr_prod);
        minId = project->getProperDataFromFamily(sequence, "aggregateminimage", dr_prod);
        if (maxId.empty() || minId.empty()) {
            TransformHolder maxBuilder(algorithmManager->getTransform("transform_aggregate"));
            TransformHolder minBuilder(algorithmManager->getTransform("transform_aggregate2"));
            if (maxBuilder.op == nullptr || minBuilder.op == nullptr)
                throw OxError(formatText("Aggregates of sequence [%s] cannot be built: transform missing",
                    sequence.c_str()));
            std::list<std::string> sources = project->getSourceIds();
            for (std::string const& source : sources) {
                std::string id = project->getProperDataFromFamily(source, "rawimage", dr_prod);
                if (id.empty())
                    continue;
                std::shared_ptr<XalDataHeader> header = project->getHeader(id, false);
                if (!header || header->getProperty<std::string>("metadata:sequence") != sequence)
                    continue;
                DataPtr object = project->getDataWrapper(id, false);
                maxBuilder.op->feed(object);
                minBuilder.op->feed(object);
            }
            DataPtr maxAggregate = maxBuilder.op->transform(DataPtr());
            DataPtr minAggregate = minBuilder.op->transform(DataPtr());
            if (!maxAggregate || !minAggregate)
                throw OxError(formatText("Aggregates of sequence [%s] cannot be built: no result",
                    sequence.c_str()));
            maxAggregate->setSourceId(sequence);
            minAggregate->setSourceId(sequence);
            if (job->roadmap.getDataRole() == dr_preview) {
                // Aggregates built by a preview never stand in for production data.
                maxAggregate->setDataRole(dr_preview);
                minAggregate->setDataRole(dr_preview);
            }
            project->setResult(job->roadmap.getTicket(), maxAggregate);
            project->setResult(job->roadmap.getTicket(), minAggregate);
            maxId = maxAggregate->getObjectId();
            minId = minAggregate->getObjectId();
        }
    }
    dataSet->idsByType["aggregatemaximage"] = maxId;
    dataSet->idsByType["aggregateminimage"] = minId;
    return true;
}

void OxProcessingCore::performJob(OxProcessingCoreJob* job)
{
    OxProject* project = job->project;
    OxConfiguration configuration;
    if (configurationManager != nullptr)
        configuration = configurationManager->getConfiguration(job->configurationName);
    if (configuration.empty())
        logMsg(LogLevel::LLERROR, "Configuration (%s) is empty", job->configurationName.c_str());

    std::list<ExecutionStep> const& steps = job->roadmap.getSteps();
    if (steps.empty())
        logMsg(LogLevel::LLERROR, "Roadmap is empty");

    job->dataSet = project->getDataSetWrapper(job->familyId);
    std::shared_ptr<DataSetWrapper> dataSet = job->dataSet;
    if (!dataSet) {
        dataSet = std::make_shared<DataSetWrapper>();
        job->dataSet = dataSet;
    }

    DataRole role = job->roadmap.getDataRole();
    std::string ticket = job->roadmap.getTicket();
    std::size_t stepCount = steps.size();
    std::size_t stepNumber = 0;

    for (ExecutionStep const& step : steps) {
        ++stepNumber;
        std::string operatorId = step.getOperatorId();
        // The line before the step's calls into its library names them: should the plug-in
        // bring the process down, the log on disk tells which step of which library was running
        // on which image.
        if (logger != nullptr)
            logger->log("core", LogLevel::LLDEBUG, "Starting step [%s] of library (%s) on image (%s)",
                operatorId.c_str(), algorithmManager->getLibraryFile(operatorId).c_str(), job->familyId.c_str());
        OxAlgorithm* algorithm = algorithmManager->getAlgorithm(operatorId);
        XalTransform* transform = nullptr;
        if (algorithm == nullptr)
            transform = algorithmManager->getTransform(operatorId);
        if (algorithm == nullptr && transform == nullptr) {
            stepError(job, operatorId, LogLevel::LLERROR,
                "Erroneous execution roadmap: the operation is not known", true);
            continue;
        }
        XalOperator* op = algorithm != nullptr ? static_cast<XalOperator*>(algorithm) : transform;
        bool jobEnded = false;

        try {
            op->setLogger(logger);
            op->setConfig(configuration);
            clock_t start = clock();
            std::vector<DataPtr> outputs;

            if (transform != nullptr) {
                DataPtr input;
                if (transform->needsInput()) {
                    std::string inputType = step.getTransformType();
                    auto entry = dataSet->idsByType.find(inputType);
                    if (entry != dataSet->idsByType.end() && !entry->second.empty())
                        input = project->getDataWrapper(entry->second, false);
                    if (!input) {
                        std::string text = formatText("Incorrect state: family is lacking data to transform (%s)",
                            inputType.c_str());
                        std::string reason;
                        if (entry != dataSet->idsByType.end() && !entry->second.empty())
                            reason = project->getLoadError(entry->second);
                        if (!reason.empty())
                            throw InputNotLoaded{text, reason};
                        printAndThrow(text);
                    }
                }
                try {
                    outputs.push_back(transform->transform(input));
                } catch (...) {
                    // The step yields nothing; the plug-in's own explanation, when it gave one,
                    // is kept in the log so that the user can tell why.
                    std::string text;
                    if (!currentErrorText(text))
                        text = "the transform failed without a reason";
                    stepError(job, operatorId, LogLevel::LLWARNING, text, true);
                }
            } else {
                algorithm->prepare();
                if (operatorId == "experimental_cleaning_agg" && !applyAggregateRule(job, dataSet))
                    throw JobEnded();

                // The outputs this step stores: those the loader registered for the algorithm (an
                // output declared in another class than its type's is refused at start-up) that no
                // other algorithm is chosen to compute.
                std::list<std::string> keys;
                std::list<std::string> const registered = algorithmManager->getAlgorithmOutputs(operatorId);
                for (std::string const& key : algorithm->getProducedOutputKeys())
                    if (step.keepsOutput(key) && std::find(registered.begin(), registered.end(), key) != registered.end())
                        keys.push_back(key);

                bool reused = false;
                if (role == dr_preview && stepNumber != stepCount) {
                    bool all = true;
                    for (std::string const& key : keys) {
                        std::string id = project->getProperDataFromFamily(job->familyId, key, dr_preview);
                        DataPtr object;
                        if (!id.empty() && previewIsCurrent(project, id, *algorithm, *dataSet, configuration))
                            object = project->getDataWrapper(id, false);
                        if (!object) {
                            all = false;
                            break;
                        }
                        dataSet->idsByType.insert(std::make_pair(key, id));
                        outputs.push_back(object);
                    }
                    if (all)
                        reused = true;
                    else
                        outputs.clear(); // the run below produces every output afresh
                }

                if (!reused) {
                    supplyRequiredInputs(algorithm, job, dataSet);
                    bool crashed = false;
                    try {
                        algorithm->run();
                    } catch (...) {
                        std::string text;
                        bool hasText = currentErrorText(text);
                        crashed = true;
                        std::string reason = hasText ? "Algorithm crashed: " + text
                                                     : std::string("Algorithm crashed (no reason given)");
                        stepError(job, operatorId, LogLevel::LLERROR, "Algorithm crashed", true, reason);
                        if (hasText)
                            stepError(job, operatorId, LogLevel::LLERROR, text, false);
                    }
                    if (!crashed) {
                        for (std::string const& key : keys) {
                            DataPtr output = algorithm->getProducedOutput(key);
                            // An object of another type would replace the family's datum of that
                            // type (a raw image, say) and archive everything computed from it.
                            if (output && output->getTypeName() != key) {
                                stepError(job, operatorId, LogLevel::LLERROR,
                                    formatText("output {%s} holds data of type {%s}; it is refused", key.c_str(),
                                        output->getTypeName().c_str()),
                                    true);
                                continue;
                            }
                            // A value takes its type's class, with the unit and scaling that
                            // class gives it (a lab's value of one of the program's types, say).
                            outputs.push_back(algorithmManager->getDataFactory()->asRegisteredClass(output));
                        }
                    }
                }
            }

            long elapsed = static_cast<long>(static_cast<double>(clock() - start) / 1000000.0 * 1000.0);
            if (logger != nullptr) {
                logger->log(op->getName(), LogLevel::LLREPORT, "[%0.2f] sec @ (%s)", elapsed / 1000.0,
                    OxHelper::extractFileName(job->familyId).c_str());
            }

            for (DataPtr output : outputs) {
                if (!output)
                    continue;
                if (output->getObjectId().find("auto2") != std::string::npos)
                    printf("PROBLEM in processing %s\n", output->getObjectId().c_str());
                output->setSourceId(job->familyId);
                output->setExecutionTime(elapsed);
                output->setDataRole(role);

                XalObjectMetadata& metadata = output->getMetadata();
                if (metadata.containsTag("scalable") && !metadata.containsTag("scaled")) {
                    std::string scaleId = project->getProperDataFromFamily(job->familyId, "metricscaleparameter", dr_prod);
                    if (!scaleId.empty()) {
                        TransformHolder scaler(algorithmManager->getTransform("transform_scaling"));
                        if (scaler.op != nullptr) {
                            DataPtr scale = project->getDataWrapper(scaleId, false);
                            if (scale && scale->getData() != nullptr) {
                                double factor = *static_cast<double*>(scale->getData());
                                configuration.setParameter<double>("transform_scaling", "scale", factor);
                                scaler.op->setConfig(configuration);
                                DataPtr rescaled;
                                try {
                                    rescaled = scaler.op->transform(output);
                                } catch (...) {
                                    // The failure is the step's, whose line names it; the text
                                    // says that the rescaling went wrong.
                                    std::string text;
                                    if (!currentErrorText(text))
                                        text = "no reason given";
                                    throw OxError(formatText("{%s} cannot be rescaled to centimetres: %s",
                                        output->getTypeName().c_str(), text.c_str()));
                                }
                                // The scaling tags "scaled" what it converted; a value it left as
                                // it was (a unit tag it does not know, which the start-up box
                                // told) stays the step's own output, with its own tags and history.
                                if (rescaled && !rescaled->getMetadata().containsTag("scaled")) {
                                    logMsg(LogLevel::LLDEBUG, "[%s] has no unit the scaling converts by; not rescaled",
                                        output->getObjectId().c_str());
                                } else if (rescaled) {
                                    // The rescaled object stands for the step's output, which is
                                    // never stored: it names what that output was made from (a
                                    // crop or a mask replaced takes it along, as it would take the
                                    // output) and the scale it was made with (a scale set in its
                                    // place takes it along too). The next run computes it anew.
                                    std::map<std::string, std::string>& inputs = rescaled->getHistory().inputs;
                                    for (auto const& made : output->getHistory().inputs)
                                        inputs.insert(made);
                                    inputs["metricscaleparameter"] = scaleId;
                                    rescaled->setSourceId(job->familyId);
                                    rescaled->setExecutionTime(elapsed);
                                    rescaled->setDataRole(role);
                                    output = rescaled;
                                }
                            } else if (scale) {
                                logMsg(LogLevel::LLWARNING, "Metric scale [%s] holds no value; [%s] is not rescaled",
                                    scaleId.c_str(), output->getObjectId().c_str());
                            }
                        }
                    }
                }

                if (transform != nullptr && role != dr_preview) {
                    // The family has this value already (the same scale applied again): it keeps
                    // it, and everything made from it stays.
                    std::string const kept = project->sameAsCurrent(output);
                    if (!kept.empty()) {
                        logMsg(LogLevel::LLDEBUG, "[%s] holds the value of [%s] already; the image keeps it",
                            output->getObjectId().c_str(), kept.c_str());
                        dataSet->idsByType[output->getTypeName()] = kept;
                        std::lock_guard<std::mutex> lock(coreMutex);
                        resultIds[ticket][job->familyId].push_back(kept);
                        transformOutcomes[ticket].unchanged.insert(job->familyId);
                        continue;
                    }
                }
                dataSet->idsByType[output->getTypeName()] = output->getObjectId();
                std::string replacedInput;
                size_t dropped = 0;
                project->setResult(ticket, output, &replacedInput, &dropped);
                if (transform != nullptr && dropped > 0) {
                    std::lock_guard<std::mutex> lock(coreMutex);
                    transformOutcomes[ticket].dropped += dropped;
                }
                if (!replacedInput.empty()) {
                    // Not stored: the image needs another run, which the run's report says.
                    stepError(job, operatorId, LogLevel::LLWARNING,
                        formatText("Result {%s} is dropped: its input {%s} was changed during the run; run it again",
                            output->getTypeName().c_str(), replacedInput.c_str()),
                        true);
                    continue;
                }
                std::lock_guard<std::mutex> lock(coreMutex);
                resultIds[ticket][job->familyId].push_back(output->getObjectId());
            }
        } catch (JobEnded const&) {
            jobEnded = true;
        } catch (InputMissingAfterFailure const& missing) {
            stepError(job, operatorId, LogLevel::LLWARNING,
                formatText("Not run: its input {%s} is missing, an earlier step failed on this image",
                    missing.type.c_str()),
                false);
        } catch (InputNotLoaded const& notLoaded) {
            stepError(job, operatorId, LogLevel::LLERROR, notLoaded.text, true, notLoaded.reason);
        } catch (...) {
            std::string text;
            bool isMessage = false;
            bool hasText = currentErrorText(text, &isMessage);
            if (isMessage) {
                stepError(job, operatorId, LogLevel::LLERROR, text, true);
            } else {
                stepError(job, operatorId, LogLevel::LLERROR, "Computation error", true,
                    hasText ? "Computation error: " + text : std::string("Computation error"));
                if (hasText)
                    stepError(job, operatorId, LogLevel::LLERROR, text, false);
                try {
                    project->cleanFamily(job->familyId);
                } catch (...) {
                    std::string cleanText;
                    if (!currentErrorText(cleanText))
                        cleanText = "unknown error";
                    stepError(job, operatorId, LogLevel::LLERROR,
                        formatText("Cleaning family [%s] failed: %s", job->familyId.c_str(), cleanText.c_str()),
                        false);
                }
            }
        }

        bool failed, isMessage;
        std::string text;
        deleteOperator(op, failed, isMessage, text);
        if (failed) {
            // The step's results are stored already: logged, not counted as a failed image.
            if (isMessage) {
                stepError(job, operatorId, LogLevel::LLERROR, text, false);
            } else {
                stepError(job, operatorId, LogLevel::LLERROR, "Inner error", false);
                if (!text.empty())
                    stepError(job, operatorId, LogLevel::LLERROR, text, false);
            }
        }
        if (jobEnded)
            return;
    }

    dataSet->idsByType.erase("aggregatemaximage");
}

} // namespace Kernel
} // namespace Orvex
