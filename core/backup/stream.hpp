#pragma once
// Backups and restores as streams of ContainerBackupProgress records. The entry returns the
// consumer at once; a detached worker runs the job, holds a stream activity guard until its
// clean-up is over (so the daemon stays up for it after the client has gone) and sends the
// job's failure as the last item. The client leaving cancels the job through `token`.

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "core/async/cancellation.hpp"
#include "core/backup/helper.hpp"
#include "core/backup/progress.hpp"
#include "core/streaming/runner.hpp"
#include "ipc-types/container/backup_params.hpp"
#include "ipc-types/container/backup_progress.hpp"
#include "ipc-types/container/restore_params.hpp"

namespace kestrelyn::backup::stream {

using Consumer = streaming::ConsumerStream<ipc::ContainerBackupProgress>;

Consumer backup_container_stream(boost::asio::any_io_executor executor, std::string host, helper::Engine engine,
                                 ipc::BackupContainerParams params,
                                 std::shared_ptr<progress::ActiveBackupRegistry> registry,
                                 async::CancellationToken token, streaming::StreamConfig config = {});

Consumer restore_container_stream(boost::asio::any_io_executor executor, helper::Engine engine,
                                  ipc::RestoreContainerParams params, async::CancellationToken token,
                                  streaming::StreamConfig config = {});

}  // namespace kestrelyn::backup::stream
