#pragma once
// A TCP listener on 127.0.0.1 that accepts connections and never says a word: a server that
// hangs before the login. On Linux and on Windows (Winsock), so that the Windows build's
// relay cases under Wine have it too.
#include <memory>

class SilentListener {
  public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    // 0 when it could not listen.
    int port() const;

  private:
    struct State;
    std::unique_ptr<State> m;
};
