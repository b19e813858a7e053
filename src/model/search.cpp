// The graph of the model dinner, built by following every move from every state once, and the
// answers read from it.
//
// States are told apart by their fingerprint (machine.h): two ways to one fingerprint are one
// state. The graph is built depth first over saved states; a state's transitions are all made
// when it is followed, one after another from its saved state. The states waiting to be followed
// lie packed one after another in one block, a stack: the last saved is followed first.
#include "model/search.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "table/table_values.h"

namespace {

StateNode describeState() {
  StateNode node{};
  node.live = 0;
  seatLinesNow(node.seatLine);
  for (int philosopher = 0; philosopher < machinePhilosophers(); ++philosopher) {
    node.seatOf[philosopher] = static_cast<int8_t>(seatOf(philosopher));
    if (pointOf(philosopher) != kAtEnd) node.live |= static_cast<uint8_t>(1u << philosopher);
  }
  return node;
}

struct Pending {
  uint32_t state;
  size_t at;         // where its snapshot begins in the block of waiting states
  uint32_t parent;   // the state it was found from
  uint32_t differs;  // the philosophers whose parts differ from the parent's (changedParts)
};

// The states found, by fingerprint: open addressing with linear probing over a table of a power
// of two slots, each the number of a state and a tag of its fingerprint that spares most looks
// at the fingerprints themselves. A fingerprint is a hash already: its low word picks the slot.
struct FingerprintSlot {
  uint32_t state;  // kNoState: empty
  uint32_t tag;
};

constexpr uint32_t kNoState = ~0u;

struct Fingerprints {
  std::vector<Fingerprint> ofState;  // by state
  std::vector<FingerprintSlot> slots;
};

uint32_t tagOf(const Fingerprint& print) {
  return static_cast<uint32_t>(print.low >> 32);
}

size_t slotOf(const Fingerprints& prints, const Fingerprint& print) {
  return static_cast<size_t>(print.low) & (prints.slots.size() - 1);
}

void placeState(Fingerprints* prints, uint32_t state) {
  const Fingerprint& print = prints->ofState[state];
  size_t at = slotOf(*prints, print);
  while (prints->slots[at].state != kNoState) at = (at + 1) & (prints->slots.size() - 1);
  prints->slots[at] = {state, tagOf(print)};
}

// Kept at most three quarters full.
void growWhenFull(Fingerprints* prints) {
  if (prints->ofState.size() * 4 < prints->slots.size() * 3) return;
  prints->slots.assign(prints->slots.empty() ? 1024 : prints->slots.size() * 2, {kNoState, 0});
  for (uint32_t state = 0; state < prints->ofState.size(); ++state) placeState(prints, state);
}

// The state of this fingerprint; a new one, numbered next, when none has it yet.
uint32_t stateOf(Fingerprints* prints, const Fingerprint& print, bool* found) {
  growWhenFull(prints);
  const uint32_t tag = tagOf(print);
  size_t at = slotOf(*prints, print);
  for (;; at = (at + 1) & (prints->slots.size() - 1)) {
    const FingerprintSlot& slot = prints->slots[at];
    if (slot.state == kNoState) break;
    if (slot.tag == tag && prints->ofState[slot.state] == print) {
      *found = true;
      return slot.state;
    }
  }
  *found = false;
  const uint32_t state = static_cast<uint32_t>(prints->ofState.size());
  prints->ofState.push_back(print);
  prints->slots[at] = {state, tag};
  return state;
}

// Breadth first from the start over the transitions that pass the filter; parent edges by state.
template <typename Passes>
std::vector<int64_t> parentsFrom(const StateGraph& graph, uint32_t start, Passes passes) {
  std::vector<int64_t> parent(graph.states.size(), -2);
  std::deque<uint32_t> queue{start};
  parent[start] = -1;
  while (!queue.empty()) {
    const uint32_t state = queue.front();
    queue.pop_front();
    const StateNode& node = graph.states[state];
    for (uint32_t e = node.firstEdge; e < node.firstEdge + node.edgeCount; ++e) {
      const Transition& edge = graph.edges[e];
      if (!passes(edge) || parent[edge.to] != -2) continue;
      parent[edge.to] = e;
      queue.push_back(edge.to);
    }
  }
  return parent;
}

uint32_t sourceOf(const StateGraph& graph, uint32_t edge) {
  return graph.edges[edge].from;
}

void pathTo(const StateGraph& graph, const std::vector<int64_t>& parent, uint32_t state,
            std::vector<Move>* moves) {
  std::vector<Move> reversed;
  for (int64_t e = parent[state]; e >= 0; e = parent[sourceOf(graph, static_cast<uint32_t>(e))])
    reversed.push_back(graph.edges[static_cast<size_t>(e)].move);
  moves->insert(moves->end(), reversed.rbegin(), reversed.rend());
}

}  // namespace

void seatEveryone(std::vector<Move>* moves) {
  for (int philosopher = 0; philosopher < machinePhilosophers(); ++philosopher) {
    int keyWaits = 0;  // the banner, the seat's index, the first thinking phase
    while (keyWaits < 3 && pointOf(philosopher) != kAtEnd) {
      const bool atKey = pointOf(philosopher) == kAtKey;
      const Move move{atKey ? kEnterMove : kGrantMove, philosopher};
      if (atKey && ++keyWaits == 3) break;
      performMove(move);
      moves->push_back(move);
    }
  }
}

void exploreStates(int count, const SearchBounds& bounds, StateGraph* graph) {
  startMachine(count);
  graph->start.clear();
  graph->states.clear();
  graph->edges.clear();
  if (bounds.fromSeated) seatEveryone(&graph->start);
  Fingerprints prints;
  bool found = false;
  stateOf(&prints, fingerprintMachine(), &found);
  graph->states.assign(1, describeState());
  MachineSnapshot waiting;  // the snapshots of the pending states, one after another
  std::vector<Pending> pending{{0, 0, kNoState, 0}};
  saveMachine(&waiting);
  MachineSnapshot following;
  std::vector<Move> moves;
  // States are numbered as they are found, but followed last found first: each state's
  // transitions lie together in the edge list, in the order the states are followed. Most are
  // followed right after the state they were found from, which the machine still holds but for
  // the parts its latest move changed.
  uint32_t followed = kNoState;
  while (!pending.empty()) {
    const Pending next = pending.back();
    pending.pop_back();
    following.assign(waiting.begin() + static_cast<std::ptrdiff_t>(next.at), waiting.end());
    waiting.resize(next.at);
    if (next.parent != kNoState && next.parent == followed) {
      restoreChanged(following.data(), next.differs);
    } else {
      restoreMachine(following.data());
    }
    followed = next.state;
    movesNow(bounds.interrupts, true, &moves);
    if (bounds.reversed) std::reverse(moves.begin(), moves.end());
    graph->states[next.state].firstEdge = static_cast<uint32_t>(graph->edges.size());
    graph->states[next.state].edgeCount = static_cast<uint32_t>(moves.size());
    for (size_t i = 0; i < moves.size(); ++i) {
      if (i > 0) restoreChanged(following.data());
      const MoveEffect effect = performMove(moves[i]);
      const uint32_t to = stateOf(&prints, fingerprintMachine(), &found);
      if (!found) {
        graph->states.push_back(describeState());
        if (graph->states.size() <= bounds.mostStates) {
          pending.push_back({to, waiting.size(), next.state, changedParts()});
          saveMachine(&waiting, following.data());
        } else {
          graph->unexplored += 1;
        }
      }
      graph->edges.push_back(
          {next.state, to, moves[i], effect.moments, static_cast<int8_t>(effect.mealSeat)});
    }
  }
  graph->complete = graph->unexplored == 0;
}

bool shortestTo(const StateGraph& graph, uint32_t moments, std::vector<Move>* moves) {
  // The nearest state with a transition that brings the moment: breadth first gives states by
  // their distance, so the first met is the nearest, and the edge each state was first reached
  // by leads back to the start.
  std::vector<int64_t> parent(graph.states.size(), -2);
  std::deque<uint32_t> queue{0};
  parent[0] = -1;
  while (!queue.empty()) {
    const uint32_t state = queue.front();
    queue.pop_front();
    const StateNode& node = graph.states[state];
    for (uint32_t e = node.firstEdge; e < node.firstEdge + node.edgeCount; ++e) {
      const Transition& edge = graph.edges[e];
      if ((edge.moments & moments) != 0) {
        *moves = graph.start;
        pathTo(graph, parent, state, moves);
        moves->push_back(edge.move);
        return true;
      }
      if (parent[edge.to] == -2) {
        parent[edge.to] = e;
        queue.push_back(edge.to);
      }
    }
  }
  return false;
}

namespace {

// Strongly connected parts of the states that pass, by Tarjan's algorithm without recursion.
template <typename Inside>
class Components {
 public:
  Components(const StateGraph& graph, Inside inside)
      : component_(graph.states.size(), -1), graph_(graph), inside_(inside),
        index_(graph.states.size(), -1), low_(graph.states.size(), 0),
        onStack_(graph.states.size(), false) {
    for (uint32_t root = 0; root < graph.states.size(); ++root)
      if (inside_(root) && index_[root] < 0) followFrom(root);
  }

  std::vector<int32_t> component_;
  int32_t count_ = 0;

 private:
  struct Frame {
    uint32_t state;
    uint32_t edge;
  };

  void enter(uint32_t state) {
    index_[state] = low_[state] = counter_++;
    stack_.push_back(state);
    onStack_[state] = true;
    frames_.push_back({state, graph_.states[state].firstEdge});
  }

  // The state's component is complete when no state below it reaches further back.
  void leave() {
    const uint32_t done = frames_.back().state;
    frames_.pop_back();
    if (!frames_.empty())
      low_[frames_.back().state] = std::min(low_[frames_.back().state], low_[done]);
    if (low_[done] != index_[done]) return;
    for (uint32_t member = ~0u; member != done;) {
      member = stack_.back();
      stack_.pop_back();
      onStack_[member] = false;
      component_[member] = count_;
    }
    count_ += 1;
  }

  void followFrom(uint32_t root) {
    enter(root);
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      const StateNode& node = graph_.states[frame.state];
      if (frame.edge == node.firstEdge + node.edgeCount) {
        leave();
        continue;
      }
      const uint32_t to = graph_.edges[frame.edge++].to;
      if (!inside_(to)) continue;
      if (index_[to] < 0) {
        enter(to);
      } else if (onStack_[to]) {
        low_[frame.state] = std::min(low_[frame.state], index_[to]);
      }
    }
  }

  const StateGraph& graph_;
  Inside inside_;
  std::vector<int64_t> index_;
  std::vector<int64_t> low_;
  std::vector<bool> onStack_;
  std::vector<uint32_t> stack_;
  std::vector<Frame> frames_;
  int64_t counter_ = 0;
};

template <typename Inside>
std::vector<int32_t> componentsOf(const StateGraph& graph, Inside inside, int32_t* count) {
  Components<Inside> components(graph, inside);
  *count = components.count_;
  return components.component_;
}

// Moves from one state to another inside a component.
bool walkInside(const StateGraph& graph, const std::vector<int32_t>& component, uint32_t from,
                uint32_t to, std::vector<Move>* moves) {
  const int32_t part = component[from];
  const std::vector<int64_t> parent = parentsFrom(
      graph, from, [&](const Transition& edge) { return component[edge.to] == part; });
  if (parent[to] == -2) return false;
  pathTo(graph, parent, to, moves);
  return true;
}

int philosopherAtSeat(const StateNode& node, int seat, int count) {
  for (int philosopher = 0; philosopher < count; ++philosopher)
    if (node.seatOf[philosopher] == seat && (node.live & (1u << philosopher)) != 0) return philosopher;
  return -1;
}

// The transitions a fair cycle of one component needs: one move of every philosopher that has
// not ended, and a meal of each neighbour of the hungry seat. False when one is missing.
bool neededTransitions(const StateGraph& graph, const std::vector<int32_t>& component,
                       const std::vector<uint32_t>& members, int32_t part, int seat, int count,
                       std::vector<uint32_t>* needed) {
  std::vector<int64_t> moveOf(static_cast<size_t>(count), -1);
  std::vector<int64_t> mealOf(kMachineSeats, -1);
  uint8_t live = 0;
  for (const uint32_t state : members) {
    const StateNode& node = graph.states[state];
    live = node.live;
    for (uint32_t e = node.firstEdge; e < node.firstEdge + node.edgeCount; ++e) {
      const Transition& edge = graph.edges[e];
      if (component[edge.to] != part) continue;
      if (moveOf[static_cast<size_t>(edge.move.philosopher)] < 0)
        moveOf[static_cast<size_t>(edge.move.philosopher)] = e;
      if (edge.mealSeat >= 0 && mealOf[static_cast<size_t>(edge.mealSeat)] < 0)
        mealOf[static_cast<size_t>(edge.mealSeat)] = e;
    }
  }
  for (int philosopher = 0; philosopher < count; ++philosopher) {
    if ((live & (1u << philosopher)) == 0) continue;
    if (moveOf[static_cast<size_t>(philosopher)] < 0) return false;
    needed->push_back(static_cast<uint32_t>(moveOf[static_cast<size_t>(philosopher)]));
  }
  const Neighbours neighbours = neighboursOf(seat, count);
  for (const int32_t neighbour : {neighbours.left, neighbours.right}) {
    if (mealOf[static_cast<size_t>(neighbour)] < 0) return false;
    needed->push_back(static_cast<uint32_t>(mealOf[static_cast<size_t>(neighbour)]));
  }
  return true;
}

// The states of each component in ascending order, listed once: a graph of millions of states
// may have tens of thousands of components, and each is then looked at through its own states.
std::vector<std::vector<uint32_t>> membersOf(const std::vector<int32_t>& component, int32_t parts) {
  std::vector<std::vector<uint32_t>> members(static_cast<size_t>(parts));
  for (uint32_t state = 0; state < component.size(); ++state)
    if (component[state] >= 0) members[static_cast<size_t>(component[state])].push_back(state);
  return members;
}

}  // namespace

bool findStarvation(const StateGraph& graph, Lasso* lasso) {
  const int count = machinePhilosophers();
  const std::vector<int64_t> parent = parentsFrom(graph, 0, [](const Transition&) { return true; });
  for (int seat = 0; seat < count; ++seat) {
    auto hungry = [&](uint32_t state) {
      const StateNode& node = graph.states[state];
      return node.seatLine[seat] == kHungry && philosopherAtSeat(node, seat, count) >= 0;
    };
    int32_t parts = 0;
    const std::vector<int32_t> component = componentsOf(graph, hungry, &parts);
    const std::vector<std::vector<uint32_t>> members = membersOf(component, parts);
    for (int32_t part = 0; part < parts; ++part) {
      std::vector<uint32_t> needed;
      const std::vector<uint32_t>& states = members[static_cast<size_t>(part)];
      if (!neededTransitions(graph, component, states, part, seat, count, &needed)) continue;
      // The cycle starts and ends where the first needed transition begins.
      const uint32_t start = sourceOf(graph, needed[0]);
      lasso->seat = seat;
      lasso->prefix = graph.start;
      lasso->cycle.clear();
      pathTo(graph, parent, start, &lasso->prefix);
      uint32_t at = start;
      for (const uint32_t e : needed) {
        if (!walkInside(graph, component, at, sourceOf(graph, e), &lasso->cycle)) return false;
        // A move that leaves the state as it was (a poll that reads what it read before) is
        // no step the gate lets happen: it parks such a philosopher, which polls all the same.
        if (graph.edges[e].to != graph.edges[e].from) lasso->cycle.push_back(graph.edges[e].move);
        at = graph.edges[e].to;
      }
      if (!walkInside(graph, component, at, start, &lasso->cycle)) return false;
      return true;
    }
  }
  return false;
}
