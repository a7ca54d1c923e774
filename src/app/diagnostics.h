// The teacher's diagnostics: a state report built from the live subsystems and
// queued for the push channel, the teacher's device commands, and the log
// upload as the diagnostics runner and the commands need them.
#pragma once

#include <memory>
#include <string>

#include "app/lesson_tasks.h"
#include "app/services.h"
#include "push/coordinator_events.h"
#include "diag/log_tail.h"
#include "diag/report.h"
#include "diag/runner.h"

namespace tavrin::app {

// One report for the lesson and command, from whatever is registered.
async::Task<diag::DiagReport> build_diag_report(std::shared_ptr<Services> s);

// Builds a report and offers it to the push channel's queue without waiting;
// false when there is no push channel or its queue is full.
async::Task<bool> queue_diag_report(std::shared_ptr<Services> s, std::string lesson_id, std::string command_id);

// queue_diag_report for the runner; nothing is queued once the services are gone.
diag::ReportQueue report_queue(std::weak_ptr<Services> services);

// The log upload with the signed-in caller, the platform's address and the tenant.
diag::LogUpload log_upload(std::shared_ptr<Services> s);

// Carries out one teacher command to its end; every failure ends in a log line.
async::Task<void> on_device_command(std::shared_ptr<Services> s, push::DeviceCommandPayload command);

}  // namespace tavrin::app
