// Port links: observers that register with a port and receive its notices.
#include "port/Port_new.h"

namespace tq4 {

TCustomPortLink::TCustomPortLink(TComponent* owner) : TComponent(owner) {}

TCustomPortLink::~TCustomPortLink() { Unregister(); }

// Passing null only detaches the link; passing the current port changes nothing, so the link is
// not added twice.
void TCustomPortLink::SetPort(TCustomPort* port) {
  if (port == port_) {
    return;
  }
  // Must precede the assignment, because Unregister removes the link from the port that port_
  // still points to.
  Unregister();
  port_ = port;
  if (port_ != nullptr) {
    port_->AddLink(this);
  }
}

void TCustomPortLink::Unregister() {
  if (port_ != nullptr) {
    port_->RemoveLink(this);
  }
}

TPortLink::TPortLink(TComponent* owner) : TCustomPortLink(owner) {}

// Yields null when the attached port is not a TPort.
TPort* TPortLink::Port() const { return dynamic_cast<TPort*>(TCustomPortLink::Port()); }

void TPortLink::DoReceiveData(const std::string& AData) {
  if (OnReceiveData) {
    OnReceiveData(AData);
  }
}

void TPortLink::DoSendData(const std::string& AData) {
  if (OnSendData) {
    OnSendData(AData);
  }
}

// TPort::StatusChanged calls this after the port's own handler, on the event thread or, for an
// opening's first status, on the thread starting it.
void TPortLink::DoChangeStatus(TPort& APort, TPortStatus APortStatus) {
  if (OnChangeStatus) {
    OnChangeStatus(APort, APortStatus);
  }
}

void TPortLink::DoOpen(TPort& APort) {
  if (OnOpen) {
    OnOpen(APort);
  }
}

void TPortLink::DoClose(TPort& APort) {
  if (OnClose) {
    OnClose(APort);
  }
}

}  // namespace tq4
