// The special tasks that make and release a unit's contexts (a codec
// instance, an ISP node) in the calling process or, in relay mode, in the
// service, and the service's record of each client's contexts. The codec
// and the ISP units differ only in what their traits give:
//
//   Context                  the unit's context
//   kResource                the client resource that holds the record
//   kUnit                    the unit's name at the head of the tasks' logs
//   kCreateName, kReleaseName    the tasks' names, in their timers
//   kReleaseTypeId           the release task's type id
//   kMaxPerRoom              the contexts one client may hold in one room
//   RoomOf(context)          the room a context counts in: its core, or one
//                            room for the whole unit
//   OpCount(context)         the ops that hold the context
//   Release(context)         stops and frees it; refused while ops hold it
//   LogRefused, LogRepeated, LogNotFound, LogNoRecord   the unit's own texts
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "qvx/relay/client_resource_manager.h"
#include "qvx/task/qvx_special_task.h"
#include "vp/vp_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

// The client process of a task rebuilt in the service (0 for none).
VP_EXPORT int32_t RelayClientPid(QVXBaseTask* task);
// Whether this process is the relay service.
VP_EXPORT bool InRelayService();

// Runs a context task to its end; a relayed one that timed out is
// withdrawn from the relay first, so that no late answer reaches it.
VP_EXPORT int32_t RunContextTask(QVXSpecialTask& task);

template <typename Traits>
class ContextRecord;

template <typename Traits>
class VP_EXPORT ContextCreateTask : public QVXSpecialTask {
public:
    using Context = typename Traits::Context;

    ContextCreateTask();

    int SerializeReq() override;
    int DeSerializeReq(const void* data, int len) override;
    int SerializeRsp() override;
    int DeSerializeRsp(const void* data, int len) override;
    void Reset() override;
    int32_t Register() override;
    void Unregister() override;
    int32_t GetPriority() const override;

    // The bytes the request's buffer takes.
    virtual uint64_t GetParamSize() = 0;
    // Where the unit's task keeps the context it made.
    virtual Context*& Made() = 0;

    // The request's buffer: the parameters in the calling process, the
    // client's imported buffer in the service.
    uint8_t* paramBuffer = nullptr;

protected:
    // The parameter record at the head of the buffer, which must lie inside
    // the client's buffer; what follows it is bounded by the same buffer.
    virtual uint64_t RecordSize() { return GetParamSize(); }
    virtual void* ParamData() = 0;
    // Service side: the parameters are read back from the client's buffer
    // (of available bytes at data) and checked again, since the client's
    // checks count for nothing here.
    virtual int32_t ReadParam(const uint8_t* data, uint64_t available) = 0;
    // The room the new context will take.
    virtual int32_t Room() { return 0; }

private:
    // Service side: the client's record, in which Register reserved room
    // for the context. The new context goes into this very record, so that
    // one made after its client was dropped goes with the record.
    std::shared_ptr<ContextRecord<Traits>> reserved_;
    int32_t reservedRoom_ = -1;
};

template <typename Traits>
class VP_EXPORT ContextReleaseTask : public QVXSpecialTask {
public:
    using Context = typename Traits::Context;

    ContextReleaseTask();

    int SerializeReq() override;
    int DeSerializeReq(const void* data, int len) override;
    int GetTypeId() override;
    const char* GetType() override;
    void Reset() override;
    int32_t Register() override;
    void Unregister() override;
    int32_t GetPriority() const override;
    int32_t operator()() override;

    // Where the unit's task keeps the context to release.
    virtual Context*& Target() = 0;

private:
    // In the service the release action has already taken the context out
    // of the client's record, in the same locked step that freed it.
    bool unrecorded_ = false;
};

// The service's record of one client's contexts of a unit.
template <typename Traits>
class VP_EXPORT ContextRecord : public BaseClientResource {
public:
    using Context = typename Traits::Context;

    explicit ContextRecord(int32_t max_per_room = Traits::kMaxPerRoom) : maxPerRoom_(max_per_room) {}
    // Releases every context still recorded; one that cannot be released
    // stays allocated.
    ~ContextRecord() override;

    // The record of a client, or null: made by nothing, so that a step after
    // the client died (and its entry was cleared) leaves no new entry.
    static std::shared_ptr<ContextRecord> OfClient(int32_t pid);
    // The record of a client whose request is being taken in (task's pid
    // and watch), made on the first one; null when the client's entry was
    // cleared since.
    static std::shared_ptr<ContextRecord> ForRequest(QVXBaseTask& task);

    // Room for one more context of this client, taken until the context is
    // recorded or the reservation cancelled; false when the client holds as
    // many there as it may.
    bool Reserve(int32_t room = 0);
    void CancelReservation(int32_t room = 0);
    // Records a context made in reserved room.
    void RecordReserved(Context* context);

    void Register(QVXBaseTask* task) override;
    // Removes the task's context: the task when it was recorded, else null.
    QVXBaseTask* UnRegister(QVXBaseTask* task) override;

    // A recorded context, counted as held by one more op; null for an
    // address this client does not hold.
    Context* AcquireForOp(uint64_t address);
    // Releases a recorded context and forgets it on success; -100001 for
    // an address this client does not hold.
    int32_t ReleaseRecorded(uint64_t address);
    bool Contains(uint64_t address);

private:
    void Record(Context* context);

    std::mutex mutex_;
    std::unordered_map<uint64_t, Context*> contexts_;
    // Reservations not yet recorded, by room.
    std::unordered_map<int32_t, int32_t> reservations_;
    const int32_t maxPerRoom_;
};

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
