// One panel of a view. A labelled card opens with a row naming it, its
// status chip (if any) at the row's end; extra props (aria-*) go to the panel.
export function Card({ label, chip, children, ...panel }) {
  return (
    <section className="card" {...panel}>
      {label !== undefined && (
        <div className="row">
          <span className="label">{label}</span>
          {chip}
        </div>
      )}
      {children}
    </section>
  );
}
