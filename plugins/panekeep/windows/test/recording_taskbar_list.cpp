/*
 * Stands in for the shell's taskbar list within the test process by registering a class factory
 * under CLSID_TaskbarList, so a CoCreateInstance for that class here yields a Recorder. The
 * factory and every Recorder write into one file-level TaskbarCalls record. The
 * RecordingTaskbarList constructor resets the record before registering. The factory counts
 * creations or fails as many as requested, and each Recorder tracks its live references and logs
 * tab additions and deletions. The destructor revokes the registration without clearing the
 * record, so calls() can still be read afterwards.
 */
#include "recording_taskbar_list.h"

namespace window::testing {

namespace {

// Shared by the factory and every Recorder; it is reset only when a RecordingTaskbarList is
// constructed.
TaskbarCalls calls_seen;

class Recorder final : public ITaskbarList3 {
 public:
  // A new Recorder starts holding one reference (count_ is 1), so the shared tally is raised to
  // match; the final Release brings it back down.
  Recorder() { ++calls_seen.references; }
  virtual ~Recorder() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // One vtable serves all four interfaces because ITaskbarList3 derives from ITaskbarList2 and
    // ITaskbarList; the pointer handed out carries its own reference, as COM requires.
    if (iid == IID_IUnknown || iid == IID_ITaskbarList || iid == IID_ITaskbarList2 ||
        iid == IID_ITaskbarList3) {
      *out = static_cast<ITaskbarList3*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    ++calls_seen.references;
    return ++count_;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    --calls_seen.references;
    // The count is copied before a possible delete, because count_ cannot be read once the object
    // has freed itself.
    ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE HrInit() override {
    ++calls_seen.hr_init;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddTab(HWND window) override {
    // Only AddTab and DeleteTab are logged, in call order; the other ITaskbarList3 methods below
    // succeed and record nothing.
    calls_seen.tabs.emplace_back("add", window);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DeleteTab(HWND window) override {
    calls_seen.tabs.emplace_back("delete", window);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetProgressValue(HWND, ULONGLONG, ULONGLONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetProgressState(HWND, TBPFLAG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT, LPTHUMBBUTTON) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT, LPTHUMBBUTTON) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND, HICON, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override { return S_OK; }

 private:
  // Starts at 1 for the reference its creator holds.
  ULONG count_ = 1;
};

class Factory : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is a static object that is never freed, so these return fixed values and count
  // nothing.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    // A test sets failures_left to make the next creations fail; with 2, the first two
    // CoCreateInstance calls return E_OUTOFMEMORY, the third succeeds and created becomes 1.
    if (calls_seen.failures_left > 0) {
      --calls_seen.failures_left;
      *out = nullptr;
      return E_OUTOFMEMORY;
    }
    ++calls_seen.created;
    auto* recorder = new Recorder();
    // QueryInterface adds the caller's reference and Release drops the creation one, so on success
    // the caller holds the only reference; for an unsupported iid the Release deletes the Recorder
    // and references returns to its earlier value.
    HRESULT result = recorder->QueryInterface(iid, out);
    recorder->Release();
    return result;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// A namespace-scope object, so its address stays valid for as long as it is registered.
Factory factory;

}  // namespace

RecordingTaskbarList::RecordingTaskbarList() {
  // Cleared before registering, so counts from an earlier test do not carry over.
  calls_seen = TaskbarCalls{};
  // REGCLS_MULTIPLEUSE lets every creation in the process reach this one factory; the destructor
  // revokes only a nonzero cookie.
  CoRegisterClassObject(CLSID_TaskbarList, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                        &cookie_);
}

RecordingTaskbarList::~RecordingTaskbarList() {
  if (cookie_ != 0) CoRevokeClassObject(cookie_);
}

TaskbarCalls& RecordingTaskbarList::calls() { return calls_seen; }

}  // namespace window::testing
